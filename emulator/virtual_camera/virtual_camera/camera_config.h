#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::emulator {

// Endpoint addresses of the standard camera interface.
constexpr uint8_t kCtrlInEndpoint = 0x81;   // bulk IN: control-frame answers
constexpr uint8_t kCtrlOutEndpoint = 0x01;  // bulk OUT: control-frame requests
constexpr uint8_t kDataEndpoint = 0x82;     // bulk IN: event data
constexpr uint8_t kSecondDataEndpoint = 0x83;

constexpr uint8_t kEndpointBulk = 0x02;       // bmAttributes transfer types
constexpr uint8_t kEndpointInterrupt = 0x03;

struct EndpointLayout {
    uint8_t address = 0;
    uint8_t attributes = kEndpointBulk;
    uint16_t maxPacketSize = 1024;
};

// One alternate setting of one interface, as the configuration descriptor declares it.
struct InterfaceLayout {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t interfaceClass = 0xFF;
    uint8_t subclass = 0x19;
    uint8_t protocol = 0;
    std::vector<EndpointLayout> endpoints;
};

// Everything that makes one virtual camera what it is. The device model uses
// ctrlIn/ctrlOut/dataIn whatever the descriptors declare, so that tests can
// give a camera odd descriptors and still talk to it.
struct VirtualCameraConfig {
    std::string model;  // "evk4", "evk5", "lume", "rdk3", "stratox1" or anything for a custom one
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    uint16_t bcdDevice = 0x0100;
    std::string manufacturer;
    std::string product;
    // Payload of the serial-number answer: the text, or 8 bytes of a little-endian number.
    std::vector<uint8_t> serialPayload;
    uint32_t firmwareVersion = 0x00020A05;  // 2.10.5
    // The 8 bytes the flash updater answers to the identity request.
    std::array<uint8_t, 8> updaterIdentity = {'P', 'S', 'E', 'E', 'U', 'P', 'D', 0};
    std::vector<InterfaceLayout> interfaces;
    uint8_t ctrlIn = kCtrlInEndpoint;
    uint8_t ctrlOut = kCtrlOutEndpoint;
    uint8_t dataIn = kDataEndpoint;
    std::vector<uint8_t> calibration;
};

// Serial payloads: printable text (the library keeps it as is when longer than
// 8 characters) or a 64-bit number (listed as zero-padded lower-case hex).
std::vector<uint8_t> serialText(const std::string& text);
std::vector<uint8_t> serialNumber(uint64_t number);

// The camera interface: endpoints ctrl IN, ctrl OUT, data IN and optionally a second data IN.
std::vector<InterfaceLayout> standardInterfaces(bool secondDataEndpoint = false);

// A camera of one of the five supported models; throws std::invalid_argument
// for another model name.
VirtualCameraConfig modelConfig(const std::string& model, std::vector<uint8_t> serialPayload);
// The model names, in the order of the library's camera table.
std::vector<std::string> modelNames();

// USB descriptors of the configuration: the device descriptor, the whole
// configuration descriptor, and string descriptors (index 0: the language list).
std::vector<uint8_t> deviceDescriptor(const VirtualCameraConfig& config);
std::vector<uint8_t> configurationDescriptor(const VirtualCameraConfig& config);
std::vector<uint8_t> stringDescriptor(const VirtualCameraConfig& config, uint8_t index);

}  // namespace vantrel::emulator
