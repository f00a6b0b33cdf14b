/*
 * Cuts runs of decoder events into application batches, either every batchSize_ events or every
 * batchTime_ microseconds of event time, and passes each finished batch to readers through one
 * Slot per mode. addEvents copies the mode settings under modeMutex_, then fills the matching
 * slot's filling vector under that slot's mutex, and handOver moves the finished batch to ready
 * and signals. Readers pull with nextBatch (blocking), waitBatch (bounded) or tryTakeBatch
 * (non-blocking), and each of them swaps vectors rather than copying events. No method holds
 * modeMutex_ and a slot mutex at the same time, and blocking readers only wait while setStreaming
 * has turned streaming on.
 */
#include "driver/camera/base/batch_assembler.h"

#include <limits>

#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/common_utils.h"

namespace vantrel {

namespace {
// Clamps at the largest uint64_t instead of wrapping, so a boundary near the top of the time range
// stays above every earlier timestamp; for example, a = max - 5 and b = 10 gives max.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}
}  // namespace

bool BatchAssembler::setBatchSize(uint64_t count) {
    if (count == 0) {
        VLOG_ERROR("Batch size must be at least 1 event");
        return false;
    }
    MutexLock lock(modeMutex_);
    batchSize_ = count;
    // Switching mode leaves events already in the other slot where they are; only clear() or the
    // next setStreaming(true) drops them.
    mode_ = BATCH_BY_COUNT;
    return true;
}

bool BatchAssembler::setBatchTime(uint64_t microseconds) {
    if (microseconds == 0) {
        VLOG_ERROR("Batch time must be at least 1 us");
        return false;
    }
    MutexLock lock(modeMutex_);
    batchTime_ = microseconds;
    mode_ = BATCH_BY_TIME;
    return true;
}

BatchMode BatchAssembler::mode() const {
    MutexLock lock(modeMutex_);
    return mode_;
}

uint64_t BatchAssembler::batchSize() const {
    MutexLock lock(modeMutex_);
    return batchSize_;
}

uint64_t BatchAssembler::batchTime() const {
    MutexLock lock(modeMutex_);
    return batchTime_;
}

// An empty run returns before any lock is taken. The settings are copied and modeMutex_ is
// released before the slot lock is taken, so a setter never waits on assembly. With BATCH_NONE the
// events are dropped.
void BatchAssembler::addEvents(Event2D* first, Event2D* last) {
    if (first == last) {
        return;
    }
    BatchMode mode;
    uint64_t size;
    uint64_t span;
    {
        MutexLock lock(modeMutex_);
        mode = mode_;
        size = batchSize_;
        span = batchTime_;
    }
    if (mode == BATCH_BY_COUNT) {
        addByCount(first, last, size);
    } else if (mode == BATCH_BY_TIME) {
        addByTime(first, last, span);
    }
}

// The caller must hold slot.mutex. A ready batch nobody took is overwritten and counted in missed
// and missedEvents. ready is cleared before the swap so that filling restarts empty, reusing the
// old buffer. completed always rises, even for an empty batch, and waiters compare against it.
void BatchAssembler::handOver(Slot& slot) {
    if (slot.readyAvailable) {
        ++slot.missed;
        slot.missedEvents += slot.ready.size();
    }
    slot.ready.clear();
    slot.ready.swap(slot.filling);
    slot.readyAvailable = true;
    ++slot.completed;
    slot.condition.notify_one();
}

void BatchAssembler::addByCount(Event2D* first, Event2D* last, uint64_t size) {
    MutexLock lock(countSlot_.mutex);
    std::vector<Event2D>& filling = countSlot_.filling;
    // A batch is handed over when the first event after it arrives; after the
    // size was lowered the filling batch may already hold more than enough.
    if (filling.size() >= size) {
        handOver(countSlot_);
    }
    // The test after the first check keeps filling no larger than size, so size - filling.size()
    // cannot underflow. Example with size 4, 3 events filling and 6 new ones: room 1 completes a
    // batch, then 5 > 4 hands over a full 4, and 1 event stays filling. Because the test is
    // strict, an exactly full batch stays filling until a later event arrives.
    while (static_cast<uint64_t>(last - first) > size - filling.size()) {
        const uint64_t room = size - filling.size();
        filling.insert(filling.end(), first, first + room);
        first += room;
        handOver(countSlot_);
    }
    filling.insert(filling.end(), first, last);
}

void BatchAssembler::addByTime(Event2D* first, Event2D* last, uint64_t span) {
    MutexLock lock(timeSlot_.mutex);
    std::vector<Event2D>& filling = timeSlot_.filling;
    // Across decoder batches the boundary is measured from the filling
    // batch's first event; within one, boundaries are a span apart.
    const uint64_t start = filling.empty() ? first->t : filling.front().t;
    // A start near the top of the range saturates the boundary instead of wrapping to a small
    // value.
    uint64_t boundary = saturatingAdd(start, span);
    uint64_t emptyRun = 0;
    Event2D* cursor = first;
    // Each pass closes one span. Example with span 10, an empty filling batch and events at t
    // 0..35: boundaries 10, 20 and 30 each hand over a batch, 40 ends the loop, and the rest stays
    // filling.
    while ((last - 1)->t > boundary) {
        Event2D* next = binarySearchTimestamp(boundary, cursor, last);
        filling.insert(filling.end(), cursor, next);
        // Counts consecutive empty batches, and any batch that received events resets the count.
        emptyRun = filling.empty() ? emptyRun + 1 : 0;
        handOver(timeSlot_);
        cursor = next;
        if (cursor == last) {
            break;  // only reachable with events out of time order
        }
        // After kMaxEmptyBatchesPerGap empty spans, whole spans are skipped. Example: with
        // boundary 100, span 10 and the next event at 1055, (955 / 10) * 10 = 950 gives 1050, and
        // the add below makes 1060, the first boundary past that event.
        if (emptyRun >= kMaxEmptyBatchesPerGap && cursor->t > boundary) {
            // Jump to the span that holds the next event.
            boundary += (cursor->t - boundary) / span * span;
            emptyRun = 0;
        }
        boundary = saturatingAdd(boundary, span);
    }
    filling.insert(filling.end(), cursor, last);
}

// Ignores the streaming flag, so a ready batch can still be taken after streaming stopped; the
// partial filling batch is never returned here.
bool BatchAssembler::tryTakeBatch(std::vector<Event2D>& batch, BatchMode mode) {
    batch.clear();
    if (mode == BATCH_NONE) {
        return false;
    }
    Slot& slot = slotFor(mode);
    MutexLock lock(slot.mutex);
    if (!slot.readyAvailable) {
        return false;
    }
    batch.swap(slot.ready);
    slot.readyAvailable = false;
    return true;
}

bool BatchAssembler::takeAvailable(Slot& slot, std::vector<Event2D>& batch) {
    if (slot.readyAvailable) {
        batch.swap(slot.ready);
        slot.readyAvailable = false;
        return true;
    }
    if (!slot.streaming && !slot.filling.empty()) {
        batch.swap(slot.filling);
        return true;
    }
    return false;
}

BatchAssembler::Wait BatchAssembler::waitBatch(std::vector<Event2D>& batch, std::chrono::milliseconds timeout) {
    batch.clear();
    const BatchMode current = mode();
    if (current == BATCH_NONE) {
        return Wait::Ended;
    }
    Slot& slot = slotFor(current);
    MutexLock lock(slot.mutex);
    if (takeAvailable(slot, batch)) {
        return Wait::Batch;
    }
    if (!slot.streaming) {
        return Wait::Ended;
    }
    // The predicate compares against these snapshots, so spurious wakeups are ignored and only a
    // handover or an end of streaming after this point ends the wait.
    const uint64_t completed = slot.completed;
    const uint64_t wakeups = slot.wakeups;
    ++slot.waiting;
    slot.condition.wait_for(lock.native(), timeout, [&]() VANTREL_REQUIRES(slot.mutex) {
        return slot.completed != completed || slot.wakeups != wakeups;
    });
    --slot.waiting;
    if (takeAvailable(slot, batch)) {
        return Wait::Batch;
    }
    // Another waiter may have taken what completed meanwhile.
    return slot.streaming ? Wait::TimedOut : Wait::Ended;
}

// Each slot is locked in turn, so while assembly runs the sum is not a snapshot of one instant.
uint64_t BatchAssembler::missedBatches() {
    uint64_t missed = 0;
    for (Slot* slot : {&countSlot_, &timeSlot_}) {
        MutexLock lock(slot->mutex);
        missed += slot->missed;
    }
    return missed;
}

uint64_t BatchAssembler::missedEvents() {
    uint64_t missed = 0;
    for (Slot* slot : {&countSlot_, &timeSlot_}) {
        MutexLock lock(slot->mutex);
        missed += slot->missedEvents;
    }
    return missed;
}

uint64_t BatchAssembler::completedBatches(BatchMode mode) {
    if (mode == BATCH_NONE) {
        return 0;
    }
    Slot& slot = slotFor(mode);
    MutexLock lock(slot.mutex);
    return slot.completed;
}

std::size_t BatchAssembler::fillingSize(BatchMode mode) {
    if (mode == BATCH_NONE) {
        return 0;
    }
    Slot& slot = slotFor(mode);
    MutexLock lock(slot.mutex);
    return slot.filling.size();
}

int BatchAssembler::waiting(BatchMode mode) {
    if (mode == BATCH_NONE) {
        return 0;
    }
    Slot& slot = slotFor(mode);
    MutexLock lock(slot.mutex);
    return slot.waiting;
}

bool BatchAssembler::nextBatch(std::vector<Event2D>& batch) {
    batch.clear();
    const BatchMode current = mode();
    if (current == BATCH_NONE) {
        return false;
    }
    Slot& slot = slotFor(current);
    MutexLock lock(slot.mutex);
    if (!slot.streaming) {
        return false;
    }
    uint64_t completed = slot.completed;
    const uint64_t wakeups = slot.wakeups;
    ++slot.waiting;
    for (;;) {
        slot.condition.wait(lock.native(), [&]() VANTREL_REQUIRES(slot.mutex) {
            return slot.completed != completed || slot.wakeups != wakeups;
        });
        // Both checks are needed: completed may have moved while another taker, here or in
        // waitBatch or tryTakeBatch, already took the ready batch.
        if (slot.completed != completed && slot.readyAvailable) {
            batch.swap(slot.ready);
            slot.readyAvailable = false;
            break;
        }
        // Streaming ended: leave with the batch still empty but return true.
        if (slot.wakeups != wakeups) {
            break;
        }
        // Another waiter took the batch: wait for the next one.
        completed = slot.completed;
    }
    --slot.waiting;
    return true;
}

// Each slot is notified after its lock is released. A slot already in the requested state is
// skipped entirely, notify included. The counters completed, missed and wakeups carry over from
// run to run.
void BatchAssembler::setStreaming(bool streaming) {
    for (Slot* slot : {&countSlot_, &timeSlot_}) {
        {
            MutexLock lock(slot->mutex);
            if (slot->streaming == streaming) {
                continue;
            }
            slot->streaming = streaming;
            if (streaming) {
                slot->ready.clear();
                slot->filling.clear();
                slot->readyAvailable = false;
            } else {
                ++slot->wakeups;
            }
        }
        slot->condition.notify_all();
    }
}

// Unlike setStreaming(true), this leaves the counters and the streaming flag as they are and wakes
// nobody.
void BatchAssembler::clear() {
    for (Slot* slot : {&countSlot_, &timeSlot_}) {
        MutexLock lock(slot->mutex);
        slot->ready.clear();
        slot->filling.clear();
        slot->readyAvailable = false;
    }
}

}  // namespace vantrel
