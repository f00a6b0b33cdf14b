#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace vantrel {

// One pixel event. Produced by the decoder in batches.
struct Event2D {
    uint64_t t;  // microseconds
    uint16_t x;  // column
    uint16_t y;  // row
    uint8_t p;   // polarity, 0 or 1
};

// One external-trigger edge.
struct EventTriggerIn {
    uint16_t p;   // edge value, 0 or 1
    uint64_t t;   // microseconds
    uint16_t id;  // trigger channel, 0 to 15
};

// Throughput of one one-second period.
struct EvCameraStatisticInfo {
    uint64_t bytes;   // raw bytes decoded
    uint64_t events;  // pixel events delivered
};

// Counters a decoder adds to (atomic fetch-add) and a statistics thread drains
// (atomic exchange with 0) from another thread.
struct DecodeCounters {
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> events{0};
};

enum InterfaceType : int32_t {
    USB = 0,
};

// One discovered camera.
struct CameraDescription {
    std::string serial_number;
    std::string product_name;
    std::string manufacturer;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    InterfaceType interface_type = USB;
    std::string firmware_version;
};

}  // namespace vantrel
