#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/base/utils/mutex.h"
#include "vantrel/driver/camera/base/batch_mode.h"

namespace vantrel {

// Turns the decoder's event batches into application-sized batches, by count
// or by time span, and hands them to threads waiting in nextBatch.
//
// A completed batch replaces the ready batch of its mode and wakes one waiter;
// a batch completed while nobody waits is replaced by the next one (counted as
// missed, with its events). Waiters are also woken, with an empty batch, when
// streaming ends. waitBatch is the other way to pull: it waits for a bounded
// time, takes a completed batch nobody took yet, and once streaming has ended
// hands out the partially filled batch before it reports the end.
//
// Threads: the pipeline thread calls addEvents; application threads call the
// setters and nextBatch; the camera's control thread calls setStreaming and
// clear. modeMutex_ guards mode_, batchSize_ and batchTime_; each Slot's mutex
// guards everything in the slot (held while events are appended, so clear()
// never races with assembly).
class BatchAssembler {
public:
    static constexpr uint64_t kDefaultBatchSize = 131072;
    static constexpr uint64_t kDefaultBatchTime = 10000;  // microseconds
    // A time gap longer than this many spans hands over this many empty
    // batches and skips the rest, so a jump in the time base cannot keep the
    // pipeline thread busy for long.
    static constexpr uint64_t kMaxEmptyBatchesPerGap = 1024;

    // Both refuse 0 (error logged, settings unchanged); otherwise they store
    // the value and switch to their mode.
    bool setBatchSize(uint64_t count);
    bool setBatchTime(uint64_t microseconds);
    BatchMode mode() const;
    uint64_t batchSize() const;
    uint64_t batchTime() const;

    // One decoder batch, in stream order.
    void addEvents(Event2D* first, Event2D* last);

    // Swaps `batch` with the next batch completed while waiting. False at once
    // without a batch mode or while not streaming; true with an empty batch
    // when streaming ends during the wait.
    bool nextBatch(std::vector<Event2D>& batch);

    using Wait = BatchWait;
    // Swaps `batch` with the ready batch when one is waiting to be taken,
    // otherwise waits at most `timeout` for the next. Once streaming has ended
    // (stop, close, end of stream) or while it is off, the filling batch is
    // handed out when it holds events, and the answer is then Ended. Ended
    // too without a batch mode.
    Wait waitBatch(std::vector<Event2D>& batch, std::chrono::milliseconds timeout);

    // Takes the ready batch of `mode` without waiting: false when none was
    // completed since the last take.
    bool tryTakeBatch(std::vector<Event2D>& batch, BatchMode mode);
    // Batches of both modes replaced before anyone took them, and their events.
    uint64_t missedBatches();
    uint64_t missedEvents();
    // Batches of `mode` handed over so far, and events in its filling batch.
    uint64_t completedBatches(BatchMode mode);
    std::size_t fillingSize(BatchMode mode);
    // Threads waiting in nextBatch for a batch of `mode`.
    int waiting(BatchMode mode);

    // Waiters only wait while streaming; turning it off wakes them all.
    // Turning it on begins a run: what an earlier run left (a ready batch
    // nobody took, a partial batch) is forgotten, so no batch holds events
    // of two runs.
    void setStreaming(bool streaming);
    // Forgets the ready and filling batches of both modes.
    void clear();

private:
    struct Slot {
        Mutex mutex;
        std::condition_variable condition;
        std::vector<Event2D> ready VANTREL_GUARDED_BY(mutex);
        std::vector<Event2D> filling VANTREL_GUARDED_BY(mutex);
        // ready holds a batch nobody took yet
        bool readyAvailable VANTREL_GUARDED_BY(mutex) = false;
        uint64_t completed VANTREL_GUARDED_BY(mutex) = 0;  // batches handed over
        uint64_t missed VANTREL_GUARDED_BY(mutex) = 0;     // of those, replaced before anyone took them
        uint64_t missedEvents VANTREL_GUARDED_BY(mutex) = 0;
        uint64_t wakeups VANTREL_GUARDED_BY(mutex) = 0;    // times streaming ended
        bool streaming VANTREL_GUARDED_BY(mutex) = false;
        int waiting VANTREL_GUARDED_BY(mutex) = 0;  // threads inside nextBatch
    };

    // Makes the filling batch ready and wakes one waiter.
    static void handOver(Slot& slot) VANTREL_REQUIRES(slot.mutex);
    // The ready batch if nobody took it yet, else the partial batch once
    // streaming is off; false when neither applies.
    static bool takeAvailable(Slot& slot, std::vector<Event2D>& batch) VANTREL_REQUIRES(slot.mutex);
    void addByCount(Event2D* first, Event2D* last, uint64_t size);
    void addByTime(Event2D* first, Event2D* last, uint64_t span);
    Slot& slotFor(BatchMode mode) { return mode == BATCH_BY_TIME ? timeSlot_ : countSlot_; }

    mutable Mutex modeMutex_;
    BatchMode mode_ VANTREL_GUARDED_BY(modeMutex_) = BATCH_NONE;
    uint64_t batchSize_ VANTREL_GUARDED_BY(modeMutex_) = kDefaultBatchSize;
    uint64_t batchTime_ VANTREL_GUARDED_BY(modeMutex_) = kDefaultBatchTime;

    Slot countSlot_;
    Slot timeSlot_;
};

}  // namespace vantrel
