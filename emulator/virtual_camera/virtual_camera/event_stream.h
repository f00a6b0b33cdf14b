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
    // The same, appending the bytes to `out`.
    std::optional<InChunk> pull(std::vector<uint8_t>& out, size_t capacity);
    size_t pendingBytes() const { return pendingBytes_; }
    bool empty() const { return bursts_.empty(); }
    void clear();

private:
    // Counts `length` bytes of the oldest burst as sent, and drops it when done.
    InChunk take(size_t length);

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
// When the sensor starts again in the middle of the body, the stream opens
// with the time words of that place, as a sensor's stream does.
class RawFileSource : public StreamSource {
public:
    // Throws std::runtime_error when the file cannot be read or has no body.
    explicit RawFileSource(const std::string& path);
    void restart(uint64_t beginUs) override;
    void produce(uint64_t beginUs, uint64_t endUs, uint64_t eventBudget, std::vector<uint8_t>& out,
                 std::vector<Event2D>* events, std::vector<EventTriggerIn>* triggers) override;
    bool knowsEvents() const override { return false; }
    size_t bodySize() const { return body_.size(); }

private:
    std::vector<uint8_t> body_;  // whole 16-bit words
    size_t position_ = 0;
    bool opensWithTime_ = false;  // the next window starts with the time words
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

// One window of the stream to make. Planned and committed under the camera's
// lock; made without it, on the thread that produces the stream, so that the
// work of a busy scene never holds up the camera's control path.
struct SliceJob {
    StreamSlice slice;  // its time span (bytes and events are filled in at commit)
    uint64_t eventBudget = 0;
    uint64_t run = 0;  // the sensor run it belongs to
    bool recordEvents = true;
    StreamSource* source = nullptr;  // kept in place by the camera while the job is made
};

// What making a window gave.
struct SliceOutput {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
};

// The data endpoint's producer: while the sensor streams (and a source is
// set), a window of kSliceUs of the source goes into the endpoint queue each
// time as much wall time has passed. A host that does not read holds
// production back rather than losing data, so that the ledger is exact.
//
// pump() plans, makes and commits the due windows in one go; a producer on a
// thread of its own calls plan() and commit() under its lock and make() in
// between without it. Not thread-safe otherwise: the camera's lock guards it.
class EventStreamer {
public:
    static constexpr uint64_t kSliceUs = 10000;
    // Production pauses while this much is waiting on the endpoint.
    static constexpr size_t kMaxBacklogBytes = 64u << 20;

    void setSource(std::unique_ptr<StreamSource> source);
    bool hasSource() const { return source_ != nullptr; }
    void setRate(double eventsPerSecond) { rate_ = eventsPerSecond; }
    double rate() const { return rate_; }
    // Keep the events of every slice (off for long-running hosts).
    void setRecordEvents(bool record) { recordEvents_ = record; }

    // The sensor starts streaming: the source starts afresh at the scene time
    // reached so far. No window may be in the making.
    void start(std::chrono::steady_clock::time_point now);
    // The sensor stops: a window being made is dropped at commit.
    void stop();
    bool running() const { return running_; }
    // Whether a window is due at `now`, so that the sensor's settings are read
    // once per window rather than on every poll of the host.
    bool due(std::chrono::steady_clock::time_point now) const { return running_ && source_ && nextSlice_ <= now; }
    // When the next window is due; only meaningful while running with a source.
    std::chrono::steady_clock::time_point nextDue() const { return nextSlice_; }

    // The next window due at `now`, if any and if the endpoint has room.
    std::optional<SliceJob> plan(std::chrono::steady_clock::time_point now, const InEndpointQueue& queue);
    // Makes a planned window, with `settings` when given (the sensor's output
    // as its registers hold it now).
    static SliceOutput make(const SliceJob& job, const SensorOutputSettings* settings);
    // Puts a made window into `queue` and the ledger, unless the sensor
    // stopped or restarted since it was planned.
    void commit(const SliceJob& job, SliceOutput output, InEndpointQueue& queue);
    // Produces the windows that are due into `queue`, on the calling thread,
    // with `settings` when given (else with the source's present ones).
    void pump(std::chrono::steady_clock::time_point now, InEndpointQueue& queue,
              const SensorOutputSettings* settings = nullptr);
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
    uint64_t run_ = 0;  // counts starts and stops
    std::chrono::steady_clock::time_point nextSlice_;
    uint64_t sceneTimeUs_ = 0;
    double budgetCarry_ = 0;  // fractions of events left over from earlier windows

    uint64_t producedBytes_ = 0;
    uint64_t deliveredBytes_ = 0;
    std::vector<StreamSlice> slices_;
    std::vector<Event2D> events_;
    std::vector<EventTriggerIn> triggers_;
    std::vector<DataTransferRecord> transfers_;
};

}  // namespace vantrel::emulator
