/*
 * Paces event data into a USB IN endpoint queue. EventStreamer cuts scene time into fixed slices
 * and, for each slice due by the wall clock, plans a job with an event budget, has its source
 * produce encoded bytes, then commits them: the bytes go to an InEndpointQueue as one burst, and
 * when recording, the events, triggers and byte ranges are kept. InEndpointQueue hands bursts out
 * in chunks no larger than each transfer's room. RawFileSource replays a recorded file's body in a
 * loop, paced by the events its words carry.
 */
#include "virtual_camera/event_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "vantrel/hal/data_stream/decoder.h"

namespace vantrel::emulator {

// pendingBytes_ counts bytes not yet pulled across all bursts; plan stops producing once it
// reaches kMaxBacklogBytes.
void InEndpointQueue::push(std::vector<uint8_t> bytes, bool endsTransfer, bool overflow) {
    pendingBytes_ += bytes.size();
    bursts_.push_back(Burst{std::move(bytes), 0, endsTransfer, overflow});
}

std::optional<InChunk> InEndpointQueue::pull(uint8_t* data, size_t capacity) {
    if (bursts_.empty()) return std::nullopt;
    // Takes at most capacity bytes from the front burst only, so a chunk never mixes two bursts.
    const size_t length = std::min(capacity, bursts_.front().bytes.size() - bursts_.front().sent);
    if (length > 0) std::memcpy(data, bursts_.front().bytes.data() + bursts_.front().sent, length);
    return take(length);
}

std::optional<InChunk> InEndpointQueue::pull(std::vector<uint8_t>& out, size_t capacity) {
    if (bursts_.empty()) return std::nullopt;
    const Burst& burst = bursts_.front();
    const size_t length = std::min(capacity, burst.bytes.size() - burst.sent);
    const auto from = burst.bytes.begin() + static_cast<std::ptrdiff_t>(burst.sent);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(length));
    return take(length);
}

// A burst's flags are reported only with the chunk that empties it, and an empty burst is popped
// by its first pull. For example a 10-byte burst pulled with capacity 4 gives chunks of 4, 4 and
// 2, the last carrying endsTransfer and overflow.
InChunk InEndpointQueue::take(size_t length) {
    Burst& burst = bursts_.front();
    InChunk chunk;
    chunk.length = length;
    burst.sent += chunk.length;
    pendingBytes_ -= chunk.length;
    if (burst.sent == burst.bytes.size()) {
        chunk.endsTransfer = burst.endsTransfer;
        chunk.overflow = burst.overflow;
        bursts_.pop_front();
    }
    return chunk;
}

void InEndpointQueue::clear() {
    bursts_.clear();
    pendingBytes_ = 0;
}

namespace {

// The byte offset of a RAW file's body: header lines start with '%' and end
// at "% end" or at the first line that does not start with '%'.
size_t bodyOffset(const std::vector<uint8_t>& file) {
    size_t position = 0;
    while (position < file.size() && file[position] == '%') {
        const auto lineEnd = std::find(file.begin() + static_cast<std::ptrdiff_t>(position), file.end(), '\n');
        const size_t next = lineEnd == file.end() ? file.size() : static_cast<size_t>(lineEnd - file.begin()) + 1;
        const std::string line(file.begin() + static_cast<std::ptrdiff_t>(position), lineEnd);
        position = next;
        if (line == "% end") break;
    }
    return position;
}

// Pixel events a word carries, for pacing a RAW body by the event rate.
unsigned eventsInWord(uint16_t word) {
    switch (word >> 12) {
        case 0x2:
            return 1;
        case 0x4:
            return static_cast<unsigned>(std::popcount(static_cast<unsigned>(word & 0x0FFF)));
        case 0x5:
            return static_cast<unsigned>(std::popcount(static_cast<unsigned>(word & 0x00FF)));
        default:
            return 0;
    }
}

}  // namespace

RawFileSource::RawFileSource(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t offset = bodyOffset(file);
    // The body is cut to an even length so every word read in produce has both bytes; a file with
    // only a header, or one odd byte after it, throws.
    const size_t length = (file.size() - offset) & ~size_t{1};
    if (length == 0) throw std::runtime_error(path + " has no event data after its header");
    body_.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                 file.begin() + static_cast<std::ptrdiff_t>(offset + length));
}

// Only a source stopped partway through the body prefixes time words on its next produce, so the
// resumed words follow a known time.
void RawFileSource::restart(uint64_t) { opensWithTime_ = position_ != 0; }

void RawFileSource::produce(uint64_t, uint64_t, uint64_t eventBudget, std::vector<uint8_t>& out,
                            std::vector<Event2D>*, std::vector<EventTriggerIn>*) {
    if (opensWithTime_) {
        opensWithTime_ = false;
        // The time words come from the filter's last seen time and are written low byte first, as
        // the body's words are read.
        for (const uint16_t word : {static_cast<uint16_t>(Evt3Raw::EVT_TIME_HIGH << 12 | output_.timeHighPayload()),
                                    static_cast<uint16_t>(Evt3Raw::EVT_TIME_LOW << 12 | output_.timeLowPayload())}) {
            out.push_back(static_cast<uint8_t>(word & 0xFF));
            out.push_back(static_cast<uint8_t>(word >> 8));
        }
    }
    uint64_t events = 0;
    // One pass over the body at most per window, so a body without events cannot spin.
    size_t words = body_.size() / 2;
    // Each word counts its events against the budget, and the word that crosses it is still sent;
    // words the filter drops still count. With budget 3 and words carrying 2 and 2 events, both
    // are sent and the loop stops at 4.
    while (events < eventBudget && words-- > 0) {
        uint16_t word = static_cast<uint16_t>(body_[position_] | body_[position_ + 1] << 8);
        events += eventsInWord(word);
        if (output_.passWord(word)) {
            out.push_back(static_cast<uint8_t>(word & 0xFF));
            out.push_back(static_cast<uint8_t>(word >> 8));
        }
        position_ += 2;
        if (position_ >= body_.size()) position_ = 0;
    }
}

void EventStreamer::setSource(std::unique_ptr<StreamSource> source) { source_ = std::move(source); }

void EventStreamer::start(std::chrono::steady_clock::time_point now) {
    if (running_) return;
    running_ = true;
    // Bumping run_ makes commit drop any job planned before this start.
    ++run_;
    nextSlice_ = now + std::chrono::microseconds(kSliceUs);
    if (source_) source_->restart(sceneTimeUs_);
}

void EventStreamer::stop() {
    if (!running_) return;
    running_ = false;
    ++run_;
}

std::optional<SliceJob> EventStreamer::plan(std::chrono::steady_clock::time_point now, const InEndpointQueue& queue) {
    if (!running_ || !source_ || nextSlice_ > now || queue.pendingBytes() >= kMaxBacklogBytes) return std::nullopt;
    // A host that stopped reading for long gets the stream from now on, not a flood of the past.
    if (now - nextSlice_ > std::chrono::seconds(1)) nextSlice_ = now;
    SliceJob job;
    job.slice.beginUs = sceneTimeUs_;
    job.slice.endUs = sceneTimeUs_ + kSliceUs;
    // The fractional budget carries to the next slice so the long-run count matches rate_: at 1500
    // events per second and a 1000 µs slice the budgets go 1, 2, 1, 2.
    const double budget = rate_ * static_cast<double>(kSliceUs) / 1e6 + budgetCarry_;
    job.eventBudget = static_cast<uint64_t>(budget);
    budgetCarry_ = budget - static_cast<double>(job.eventBudget);
    job.run = run_;
    job.recordEvents = recordEvents_;
    job.source = source_.get();
    // Scene time advances one slice per job while nextSlice_ follows wall time, so a pump that
    // fell behind plans several slices in one call.
    sceneTimeUs_ = job.slice.endUs;
    nextSlice_ += std::chrono::microseconds(kSliceUs);
    return job;
}

// Touches only the job's source and the returned output, not the streamer's fields; settings are
// pushed into the source first so they apply to this slice.
SliceOutput EventStreamer::make(const SliceJob& job, const SensorOutputSettings* settings) {
    SliceOutput output;
    if (settings != nullptr) job.source->setSensorOutput(*settings);
    job.source->produce(job.slice.beginUs, job.slice.endUs, job.eventBudget, output.bytes,
                        job.recordEvents ? &output.events : nullptr, job.recordEvents ? &output.triggers : nullptr);
    return output;
}

void EventStreamer::commit(const SliceJob& job, SliceOutput output, InEndpointQueue& queue) {
    // A job planned before a stop or restart is discarded, so no bytes of an old run reach the
    // queue.
    if (!running_ || job.run != run_) return;
    StreamSlice slice = job.slice;
    slice.firstEvent = events_.size();
    slice.eventCount = output.events.size();
    slice.firstTrigger = triggers_.size();
    slice.triggerCount = output.triggers.size();
    slice.beginByte = producedBytes_;
    producedBytes_ += output.bytes.size();
    slice.endByte = producedBytes_;
    if (job.recordEvents) {
        events_.insert(events_.end(), output.events.begin(), output.events.end());
        triggers_.insert(triggers_.end(), output.triggers.begin(), output.triggers.end());
        slices_.push_back(slice);
    }
    if (!output.bytes.empty()) queue.push(std::move(output.bytes));
}

void EventStreamer::pump(std::chrono::steady_clock::time_point now, InEndpointQueue& queue,
                         const SensorOutputSettings* settings) {
    while (const std::optional<SliceJob> job = plan(now, queue)) commit(*job, make(*job, settings), queue);
}

// Delivered bytes advance for every completed transfer, recorded or not, so a record's byte range
// lines up with the slices' produced ranges.
void EventStreamer::noteTransfer(uint32_t requested, size_t received, int status) {
    DataTransferRecord record;
    record.requested = requested;
    record.beginByte = deliveredBytes_;
    deliveredBytes_ += received;
    record.endByte = deliveredBytes_;
    record.status = status;
    if (recordEvents_) transfers_.push_back(record);
}

}  // namespace vantrel::emulator
