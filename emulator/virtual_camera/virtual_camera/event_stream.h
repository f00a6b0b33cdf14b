#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "virtual_camera/sensor_output.h"

namespace vantrel::emulator {

// What an IN endpoint hands to one transfer at a time.
struct InChunk {
    size_t length = 0;
    bool endsTransfer = false;  // a short packet ended the burst: the transfer completes
    bool overflow = false;      // the device sent more than the transfer could take
};

// The bytes a device holds for one IN endpoint, as bursts. A burst normally
// ends with a short packet, which completes the host's transfer; an empty
// burst is a zero-length packet. Not thread-safe: the camera's lock guards it.
class InEndpointQueue {
public:
    void push(std::vector<uint8_t> bytes, bool endsTransfer = true, bool overflow = false);
    // Moves bytes of the oldest burst into `data`; nothing when empty.
    std::optional<InChunk> pull(uint8_t* data, size_t capacity);
    size_t pendingBytes() const { return pendingBytes_; }
    bool empty() const { return bursts_.empty(); }
    void clear();

private:
    struct Burst {
        std::vector<uint8_t> bytes;
        size_t sent = 0;
        bool endsTransfer = true;
        bool overflow = false;
    };
    std::deque<Burst> bursts_;
    size_t pendingBytes_ = 0;
};

// Produces the EVT 3.0 stream of a sensor, one time window after the other.
class StreamSource {
public:
    virtual ~StreamSource() = default;
    // Appends the words for [beginUs, endUs) to `out` and, when asked, the
    // pixel events and triggers they carry. `eventBudget` is the number of
    // events the window should carry at the configured rate.
    virtual void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                         std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) = 0;
    // Called when the sensor starts streaming at scene time `beginUs`.
    virtual void restart(uint64_t beginUs) { (void)beginUs; }
    // False when the bytes cannot be told apart into events (a RAW body).
    virtual bool knowsEvents() const { return true; }

    // What the sensor's registers let out, from the next window on. Every
    // source drops what `output_` refuses.
    void setSensorOutput(const SensorOutputSettings& settings) { output_.configure(settings); }

protected:
    SensorOutputFilter output_;
};

// The body of a RAW file, played in a loop. The window's event budget decides
// how many words go out: it counts the pixel events of the words it reads, so
// the recording plays at its pace also when the sensor output drops some.
class RawFileSource : public StreamSource {
public:
    // Throws std::runtime_error when the file cannot be read or has no body.
    explicit RawFileSource(const std::string& path);
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) override;
    bool knowsEvents() const override { return false; }
    size_t bodySize() const { return body_.size(); }

private:
    std::vector<uint8_t> body_;  // whole 16-bit words
    size_t position_ = 0;
};

// One window of the stream as the device sent it: where its bytes lie in the
// data endpoint's byte stream and which events they carry.
struct StreamSlice {
    uint64_t beginByte = 0;
    uint64_t endByte = 0;
    uint64_t beginUs = 0;
    uint64_t endUs = 0;
    size_t firstEvent = 0;  // index into the ledger's event list
    size_t eventCount = 0;
    size_t firstTrigger = 0;
    size_t triggerCount = 0;
};

// One completed transfer on the data endpoint.
struct DataTransferRecord {
    uint32_t requested = 0;  // the host's buffer length
    uint64_t beginByte = 0;
    uint64_t endByte = 0;
    int status = 0;  // 0, or the negative errno it completed with
};

// The data endpoint's producer: while the sensor streams (and a source is set), a window of
// `sliceUs` of the source goes into the endpoint queue each time as much wall
// time has passed (lazily, when the host polls). A host that does not read
// holds production back rather than losing data, so that the ledger is exact.
class EventStreamer {
public:
    static constexpr uint64_t kSliceUs = 10000;
    // Production pauses while this much is waiting on the endpoint.
    static constexpr size_t kMaxBacklogBytes = 64u << 20;

    void setSource(std::unique_ptr<StreamSource> source);
    bool hasSource() const { return source_ != nullptr; }
    void setRate(double eventsPerSecond) { rate_ = eventsPerSecond; }
    void setSensorOutput(const SensorOutputSettings& settings) {
        if (source_) source_->setSensorOutput(settings);
    }
    double rate() const { return rate_; }
    // Keep the events of every slice (off for long-running hosts).
    void setRecordEvents(bool record) { recordEvents_ = record; }

    void start(std::chrono::steady_clock::time_point now);
    void stop() { running_ = false; }
    bool running() const { return running_; }
    // Whether a window is due at `now`, so that the sensor's settings are read
    // once per window rather than on every poll of the host.
    bool due(std::chrono::steady_clock::time_point now) const { return running_ && source_ && nextSlice_ <= now; }
    // Produces the windows that are due into `queue`.
    void pump(std::chrono::steady_clock::time_point now, InEndpointQueue& queue);
    // Extra bytes put on the data endpoint by hand take their place in the byte stream.
    void noteInjected(size_t bytes) { producedBytes_ += bytes; }
    // Bytes handed to transfers so far, and a transfer's record.
    void noteTransfer(uint32_t requested, size_t received, int status);

    const std::vector<StreamSlice>& slices() const { return slices_; }
    const std::vector<Event2D>& events() const { return events_; }
    const std::vector<EventTriggerIn>& triggers() const { return triggers_; }
    const std::vector<DataTransferRecord>& transfers() const { return transfers_; }
    uint64_t producedBytes() const { return producedBytes_; }
    uint64_t deliveredBytes() const { return deliveredBytes_; }
    uint64_t sceneTimeUs() const { return sceneTimeUs_; }

private:
    std::unique_ptr<StreamSource> source_;
    double rate_ = 1e6;
    bool recordEvents_ = true;
    bool running_ = false;
    std::chrono::steady_clock::time_point nextSlice_;
    uint64_t sceneTimeUs_ = 0;
    double budgetCarry_ = 0;  // fractions of events left over from earlier windows

    uint64_t producedBytes_ = 0;
    uint64_t deliveredBytes_ = 0;
    std::vector<StreamSlice> slices_;
    std::vector<Event2D> events_;
    std::vector<EventTriggerIn> triggers_;
    std::vector<DataTransferRecord> transfers_;
    std::vector<uint8_t> scratch_;
};

}  // namespace vantrel::emulator
