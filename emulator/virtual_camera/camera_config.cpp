/*
 * Builds the USB identity of a virtual camera. It looks up the vendor and product ids and the
 * descriptor strings for a model name, and serialises the device, configuration and string
 * descriptors as the little-endian byte blocks a host reads. modelConfig joins two tables by model
 * name, and the descriptor functions read only the VirtualCameraConfig it returns. The string
 * indices written into the device descriptor are the same constants stringDescriptor answers to,
 * so the two must change together.
 */
#include "virtual_camera/camera_config.h"

#include <algorithm>
#include <set>
#include <stdexcept>

#include "vantrel/hal/common/usb_camera_ids.h"

namespace vantrel::emulator {

namespace {

// Index 0 is kept for the language list, so text strings start at 1.
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;

struct ModelStrings {
    const char* model;
    const char* manufacturer;
    const char* product;
};

// modelConfig accepts a model only when its name is both here and in kUsbCameraModels.
// modelNames() lists only kUsbCameraModels.
constexpr ModelStrings kModelStrings[] = {
    {"evk4", "Prophesee", "EVK4"},        {"evk5", "Prophesee", "EVK5"},         {"lume", "DVSense", "Lume"},
    {"rdk3", "Prophesee", "RDK3"},        {"stratox1", "Vantrel", "StratoX1"},
};

// Appends little-endian: 0x0300 becomes 00 03.
void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Overwrites two bytes in place; at + 1 must already lie inside out.
void store16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

// The raw bytes of the text, with no terminator added.
std::vector<uint8_t> serialText(const std::string& text) { return {text.begin(), text.end()}; }

// Eight bytes, least significant first: 0x0102 gives 02 01 00 00 00 00 00 00.
std::vector<uint8_t> serialNumber(uint64_t number) {
    std::vector<uint8_t> bytes(8);
    for (size_t i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
    return bytes;
}

// A single interface with control-in, control-out and data endpoints, plus a second data endpoint
// when asked for.
std::vector<InterfaceLayout> standardInterfaces(bool secondDataEndpoint) {
    InterfaceLayout camera;
    camera.endpoints = {{kCtrlInEndpoint}, {kCtrlOutEndpoint}, {kDataEndpoint}};
    if (secondDataEndpoint) camera.endpoints.push_back({kSecondDataEndpoint});
    return {camera};
}

std::vector<std::string> modelNames() {
    std::vector<std::string> names;
    for (const UsbCameraModel& model : kUsbCameraModels) names.emplace_back(model.name);
    return names;
}

// Throws std::invalid_argument when either table lacks the name. The interfaces always come from
// standardInterfaces().
VirtualCameraConfig modelConfig(const std::string& model, std::vector<uint8_t> serialPayload) {
    const auto ids = std::find_if(std::begin(kUsbCameraModels), std::end(kUsbCameraModels),
                                  [&](const UsbCameraModel& m) { return model == m.name; });
    const auto strings = std::find_if(std::begin(kModelStrings), std::end(kModelStrings),
                                      [&](const ModelStrings& m) { return model == m.model; });
    if (ids == std::end(kUsbCameraModels) || strings == std::end(kModelStrings))
        throw std::invalid_argument("unknown camera model: " + model);
    VirtualCameraConfig config;
    config.model = model;
    config.vendorId = ids->vendorId;
    config.productId = ids->productId;
    config.manufacturer = strings->manufacturer;
    config.product = strings->product;
    config.serialPayload = std::move(serialPayload);
    config.interfaces = standardInterfaces();
    return config;
}

std::vector<uint8_t> deviceDescriptor(const VirtualCameraConfig& config) {
    // Its fixed 18 bytes filled in place (appending to a two-byte vector made
    // GCC's Release build warn about reads past it).
    std::vector<uint8_t> d(18, 0);
    d[0] = 18;
    d[1] = 0x01;
    store16(d, 2, 0x0300);  // USB 3.0; bytes 4 to 6 zero: class given per interface
    d[7] = 9;               // 2^9-byte endpoint-0 packets
    store16(d, 8, config.vendorId);
    store16(d, 10, config.productId);
    store16(d, 12, config.bcdDevice);
    d[14] = kManufacturerIndex;
    d[15] = kProductIndex;
    d[16] = 0;  // no USB serial string
    d[17] = 1;  // one configuration
    return d;
}

std::vector<uint8_t> configurationDescriptor(const VirtualCameraConfig& config) {
    std::set<uint8_t> numbers;
    for (const InterfaceLayout& interface : config.interfaces) numbers.insert(interface.number);
    // Bytes 2 and 3 (total length) are filled in at the end. Byte 4 counts distinct interface
    // numbers, so alternate settings of one interface count once. Then come configuration value 1,
    // no string, attributes 0x80 (the bit the USB specification requires set) and a power of 0.
    std::vector<uint8_t> d = {9, 0x02, 0, 0, static_cast<uint8_t>(numbers.size()), 1, 0, 0x80, 0x00};
    for (const InterfaceLayout& interface : config.interfaces) {
        // Interface descriptor: 9 bytes, and the final 0 means no string.
        d.insert(d.end(), {9, 0x04, interface.number, interface.alternate,
                           static_cast<uint8_t>(interface.endpoints.size()), interface.interfaceClass,
                           interface.subclass, interface.protocol, 0});
        for (const EndpointLayout& endpoint : interface.endpoints) {
            // Endpoint descriptor: 7 bytes, with the packet size little-endian and an interval of
            // 0.
            d.insert(d.end(), {7, 0x05, endpoint.address, endpoint.attributes});
            put16(d, endpoint.maxPacketSize);
            d.push_back(0);
        }
    }
    // The length is patched only after everything is appended. For one interface with three
    // endpoints it is 9 + 9 + 3 × 7 = 39.
    d[2] = static_cast<uint8_t>(d.size());
    d[3] = static_cast<uint8_t>(d.size() >> 8);
    return d;
}

std::vector<uint8_t> stringDescriptor(const VirtualCameraConfig& config, uint8_t index) {
    // Language id 0x0409, stored little-endian.
    if (index == 0) return {4, 0x03, 0x09, 0x04};  // English (United States)
    const std::string* text = index == kManufacturerIndex ? &config.manufacturer
                              : index == kProductIndex    ? &config.product
                                                          : nullptr;
    // Any other index gives an empty vector.
    if (text == nullptr) return {};
    // At most 126 characters, so the length byte 2 + 2 × 126 = 254 still fits. Each byte becomes
    // one UTF-16 unit with a zero high byte.
    const size_t length = std::min<size_t>(text->size(), 126);
    std::vector<uint8_t> d = {static_cast<uint8_t>(2 + 2 * length), 0x03};
    for (size_t i = 0; i < length; ++i) put16(d, static_cast<uint8_t>((*text)[i]));
    return d;
}

}  // namespace vantrel::emulator
