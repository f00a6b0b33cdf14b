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

// The health of a camera's stream over one one-second period: what it
// carried and everything that went wrong or nearly so. Each count is of the
// period alone.
struct EvCameraHealthInfo {
    uint64_t bytes = 0;   // raw bytes decoded
    uint64_t events = 0;  // pixel events delivered
    // Buffers (and their bytes) the data pipeline's queue had no room for:
    // lost to the callbacks and to a recording alike.
    uint64_t pipeline_dropped_buffers = 0;
    uint64_t pipeline_dropped_bytes = 0;
    // Bytes the recording's queue had no room for (the disk did not keep up).
    uint64_t recording_dropped_bytes = 0;
    // USB data transfers that completed (with data or without), of those the
    // ones that brought nothing, the ones that timed out empty and were
    // submitted again, and the ones that failed (error, device gone, a stall
    // that could not be cleared) or could not be submitted again: each
    // failure ends the stream. Stalls that were cleared are counted in
    // usb_stalls_cleared instead.
    uint64_t usb_transfers = 0;
    uint64_t usb_empty_transfers = 0;
    uint64_t usb_timeouts = 0;
    uint64_t usb_transfer_errors = 0;
    // Control exchanges (register access) that failed: answer lost, refused
    // or malformed; and those whose answer took longer than 100 ms.
    uint64_t control_errors = 0;
    uint64_t control_slow = 0;
    // Time words that moved the stream's time backwards, or forwards by more
    // than a second.
    uint64_t time_backwards = 0;
    uint64_t time_jumps = 0;
    // Words the decoder could not use: types the stream format does not define.
    uint64_t unusable_words = 0;
    // Stalls of the data endpoint that were cleared, after which streaming
    // went on.
    uint64_t usb_stalls_cleared = 0;
    // Pulled batches (getNextBatch and the like) completed while the one
    // before had not been taken: replaced unseen, the application was slower
    // than the batching. Their events are lost to the batches only.
    uint64_t missed_batches = 0;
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
