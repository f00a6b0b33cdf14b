/*
 * Checks how BatchAssembler splits a stream of events into batches by count or by time span, using
 * events fed to addEvents in decoder-sized slices. A completed batch goes to a single ready slot
 * only once a later event arrives; a batch not taken before the next one completes is replaced and
 * counted as missed. Readers take the ready batch with tryTakeBatch, or block in nextBatch or
 * waitBatch until one completes or streaming ends. The tests also cover refused settings, the cap
 * on empty batches across a gap, waking waiters at the end of a stream, and resetting between
 * runs.
 */
#include "driver/camera/base/batch_assembler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace vantrel {
namespace {

// Events one microsecond apart, starting at `t0`, so that every event tells
// where it came from.
std::vector<Event2D> eventsFrom(uint64_t t0, std::size_t count) {
    // Timestamps are t0 + i, one microsecond apart, so a batch's first and last timestamps give
    // its position; x wraps at 1280, y at 720, and polarity alternates.
    std::vector<Event2D> events(count);
    for (std::size_t i = 0; i < count; ++i) {
        events[i] = Event2D{t0 + i, static_cast<uint16_t>(i % 1280), static_cast<uint16_t>(i % 720),
                            static_cast<uint8_t>(i & 1)};
    }
    return events;
}

// Every event sits on the same pixel with the same polarity, so only the given timestamps, in list
// order, tell them apart.
std::vector<Event2D> eventsAt(std::initializer_list<uint64_t> times) {
    std::vector<Event2D> events;
    for (uint64_t t : times) {
        events.push_back(Event2D{t, 1, 2, 1});
    }
    return events;
}

// Passes the half-open range [begin, end) as pointers; end may equal events.size(), which gives
// the one-past-the-end pointer.
void add(BatchAssembler& assembler, std::vector<Event2D>& events, std::size_t begin, std::size_t end) {
    assembler.addEvents(events.data() + begin, events.data() + end);
}

TEST(BatchAssembler, CountBatchesHoldExactlyTheSizeAndAreHandedOverByTheNextEvent) {
    struct Case {
        const char* name;
        uint64_t size;
        std::size_t decoderBatch;
        std::size_t total;
    };
    // The cases cover a size that does not divide the decoder batch, one that does, a decoder
    // batch larger than the size (several batches complete in one slice), and a size of one.
    for (const Case& c : {Case{"320-event decoder batches into 1000", 1000, 320, 5000},
                          Case{"size reached at the end of a decoder batch", 1000, 500, 3000},
                          Case{"decoder batch larger than the size", 100, 320, 2000},
                          Case{"size of one", 1, 7, 50}}) {
        SCOPED_TRACE(c.name);
        BatchAssembler assembler;
        ASSERT_TRUE(assembler.setBatchSize(c.size));
        std::vector<Event2D> events = eventsFrom(0, c.total);
        for (std::size_t begin = 0; begin < c.total; begin += c.decoderBatch) {
            // The last slice is cut short at total, so a total that is not a multiple of the
            // decoder batch is still fed in full.
            const std::size_t end = std::min(begin + c.decoderBatch, c.total);
            add(assembler, events, begin, end);
            // Batch k (events [k*size, (k+1)*size)) is handed over once event
            // (k+1)*size has arrived.
            const uint64_t expected = (end - 1) / c.size;
            // Example for size 1000 and slices of 320: after 960 events (959)/1000 = 0 batches are
            // done; after 1280 events 1279/1000 = 1, with 280 filling. With slices of 500 and end
            // = 1000, the count is still 0 and 1000 events are filling, because the full batch
            // waits for event 1000.
            ASSERT_EQ(assembler.completedBatches(BATCH_BY_COUNT), expected) << "after " << end << " events";
            ASSERT_EQ(assembler.fillingSize(BATCH_BY_COUNT), end - expected * c.size);
            std::vector<Event2D> batch;
            // When one slice completes several batches (320 events at size 100 complete three),
            // only the latest is ready, so its first timestamp is (expected - 1) * size.
            if (expected > 0 && assembler.tryTakeBatch(batch, BATCH_BY_COUNT)) {
                ASSERT_EQ(batch.size(), c.size);
                EXPECT_EQ(batch.front().t, (expected - 1) * c.size);
                EXPECT_EQ(batch.back().t, expected * c.size - 1);
            }
        }
    }
}

TEST(BatchAssembler, LoweringTheSizeHandsOverTheFillingBatchFirst) {
    BatchAssembler assembler;
    ASSERT_TRUE(assembler.setBatchSize(1000));
    std::vector<Event2D> events = eventsFrom(0, 1000);
    add(assembler, events, 0, 900);
    // The 900 filling events already exceed the new size of 300; they are handed over as one batch
    // of 900 rather than split, and the 100 events after them start a fresh batch.
    ASSERT_TRUE(assembler.setBatchSize(300));
    add(assembler, events, 900, 1000);

    std::vector<Event2D> batch;
    ASSERT_TRUE(assembler.tryTakeBatch(batch, BATCH_BY_COUNT));
    EXPECT_EQ(batch.size(), 900u);
    EXPECT_EQ(assembler.completedBatches(BATCH_BY_COUNT), 1u);
    EXPECT_EQ(assembler.fillingSize(BATCH_BY_COUNT), 100u);
}

TEST(BatchAssembler, ZeroSizeOrSpanIsRefusedAndTheSettingStays) {
    BatchAssembler assembler;
    EXPECT_FALSE(assembler.setBatchSize(0));
    EXPECT_FALSE(assembler.setBatchTime(0));
    EXPECT_EQ(assembler.mode(), BATCH_NONE);
    ASSERT_TRUE(assembler.setBatchTime(500));
    // A refused size leaves the time mode in force and the stored size at its default.
    EXPECT_FALSE(assembler.setBatchSize(0));
    EXPECT_EQ(assembler.mode(), BATCH_BY_TIME);
    EXPECT_EQ(assembler.batchSize(), BatchAssembler::kDefaultBatchSize);
    EXPECT_EQ(assembler.batchTime(), 500u);
}

TEST(BatchAssembler, TimeBatchesFollowBoundariesASpanApart) {
    struct Case {
        const char* name;
        std::vector<std::vector<Event2D>> decoderBatches;
        uint64_t completed;
        std::vector<uint64_t> lastReady;  // timestamps of the ready batch at the end
        std::vector<uint64_t> filling;
    };
    const std::vector<Case> cases = {
        // A 5 ms burst, then one event 40 ms after it began: the burst's batch
        // and empty batches at the 20 and 30 ms boundaries; the event lies on
        // the 40 ms boundary and starts the next batch.
        {"burst then a late event", {eventsAt({0, 1000, 2500, 4999}), eventsAt({40000})}, 3, {}, {40000}},
        {"event in the next span", {eventsAt({0, 1000, 4999}), eventsAt({15000})}, 1, {0, 1000, 4999}, {15000}},
        // Within one decoder batch the boundaries are 10, 20 and 30 ms.
        {"one decoder batch over three spans", {eventsAt({0, 9999, 10000, 25000})}, 2, {10000}, {25000}},
        // Across decoder batches the span is measured from the filling batch's first event.
        {"boundary measured from the filling batch", {eventsAt({3000}), eventsAt({12000, 13001})}, 1, {3000, 12000},
         {13001}},
        {"events exactly one span after the start stay", {eventsAt({100, 10100})}, 0, {}, {100, 10100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchAssembler assembler;
        // Timestamps are in microseconds, so a span of 10000 is the 10 ms of the case comments.
        ASSERT_TRUE(assembler.setBatchTime(10000));
        for (auto batch : c.decoderBatches) {
            assembler.addEvents(batch.data(), batch.data() + batch.size());
        }
        EXPECT_EQ(assembler.completedBatches(BATCH_BY_TIME), c.completed);
        EXPECT_EQ(assembler.fillingSize(BATCH_BY_TIME), c.filling.size());
        std::vector<Event2D> ready;
        if (c.completed > 0) {
            // The ready batch may be an empty one from a quiet span: in the first case three
            // batches complete yet the taken batch holds no events.
            ASSERT_TRUE(assembler.tryTakeBatch(ready, BATCH_BY_TIME));
        }
        std::vector<uint64_t> readyTimes;
        for (const Event2D& e : ready) {
            readyTimes.push_back(e.t);
        }
        EXPECT_EQ(readyTimes, c.lastReady);
    }
}

TEST(BatchAssembler, AHugeTimeGapIsBoundedInEmptyBatches) {
    BatchAssembler assembler;
    // With a one-microsecond span, a gap of 100000000 µs would otherwise mean about that many
    // empty batches; the count is the burst's batch plus the cap, and the late event is left
    // filling.
    ASSERT_TRUE(assembler.setBatchTime(1));
    std::vector<Event2D> events = eventsAt({0, 100000000});
    assembler.addEvents(events.data(), events.data() + events.size());
    EXPECT_EQ(assembler.completedBatches(BATCH_BY_TIME), 1 + BatchAssembler::kMaxEmptyBatchesPerGap);
    EXPECT_EQ(assembler.fillingSize(BATCH_BY_TIME), 1u);
}

TEST(BatchAssembler, NextBatchReturnsFalseAtOnceWithoutModeOrStream) {
    BatchAssembler assembler;
    // The batch is filled beforehand to show that a refused call still clears it.
    std::vector<Event2D> batch = eventsAt({1, 2});
    assembler.setStreaming(true);
    EXPECT_FALSE(assembler.nextBatch(batch));
    EXPECT_TRUE(batch.empty());
    // With a mode but no stream, nextBatch again returns false without blocking.
    ASSERT_TRUE(assembler.setBatchSize(10));
    assembler.setStreaming(false);
    EXPECT_FALSE(assembler.nextBatch(batch));
}

TEST(BatchAssembler, AWaiterGetsTheBatchCompletedWhileItWaits) {
    for (BatchMode mode : {BATCH_BY_COUNT, BATCH_BY_TIME}) {
        SCOPED_TRACE(mode == BATCH_BY_COUNT ? "by count" : "by time");
        BatchAssembler assembler;
        ASSERT_TRUE(mode == BATCH_BY_COUNT ? assembler.setBatchSize(100) : assembler.setBatchTime(100));
        assembler.setStreaming(true);
        std::vector<Event2D> received;
        std::atomic<bool> returned{false};
        std::thread waiter([&] {
            EXPECT_TRUE(assembler.nextBatch(received));
            returned.store(true);
        });
        // Batches completed before the waiter waits are replaced, so keep
        // completing them until it has one.
        uint64_t t = 0;
        // Each poll adds 100 events one microsecond apart, which completes one batch in either
        // mode (100 events, or a 100 µs span), handed over by the first event of the next poll.
        ASSERT_TRUE(test::waitUntil([&] {
            std::vector<Event2D> events = eventsFrom(t, 100);
            assembler.addEvents(events.data(), events.data() + events.size());
            t += 100;
            return returned.load();
        }));
        waiter.join();
        ASSERT_EQ(received.size(), 100u);
        // A spread of 99 µs over 100 events shows the waiter got a whole batch and not a partial
        // one.
        EXPECT_EQ(received.back().t - received.front().t, 99u);
    }
}

TEST(BatchAssembler, EndOfStreamWakesEveryWaiterWithAnEmptyBatch) {
    BatchAssembler assembler;
    ASSERT_TRUE(assembler.setBatchSize(1000));
    assembler.setStreaming(true);
    constexpr int kWaiters = 3;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            // Each waiter's batch starts with an event, so an empty batch proves the end of the
            // stream cleared it.
            std::vector<Event2D> batch = eventsAt({7});
            EXPECT_TRUE(assembler.nextBatch(batch));
            EXPECT_TRUE(batch.empty());
            woken.fetch_add(1);
        });
    }
    // A few events that complete nothing must not wake anyone.
    std::vector<Event2D> events = eventsFrom(0, 10);
    assembler.addEvents(events.data(), events.data() + events.size());
    std::this_thread::yield();
    EXPECT_EQ(woken.load(), 0);
    // Streaming ends only after all three are blocked; a thread that called nextBatch after the
    // end would get false at once and fail its check.
    ASSERT_TRUE(test::waitUntil([&] { return assembler.waiting(BATCH_BY_COUNT) == kWaiters; }));
    assembler.setStreaming(false);
    for (auto& waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(woken.load(), kWaiters);
}

TEST(BatchAssembler, BatchesReplacedBeforeTheyWereTakenAreCountedAsMissed) {
    struct Case {
        const char* name;
        BatchMode mode;
        std::vector<Event2D> events;  // one decoder batch
        uint64_t completed;
        uint64_t missedEvents;
    };
    const Case cases[] = {
        // Batches [0,100) .. [300,400) complete; the last one is still ready.
        {"by count", BATCH_BY_COUNT, eventsFrom(0, 450), 4, 300},
        // Spans [0,100), [100,200) (quiet), [200,300), then 301 starts the next.
        {"by time", BATCH_BY_TIME, eventsAt({0, 50, 99, 250, 260, 301}), 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatchAssembler assembler;
        ASSERT_TRUE(c.mode == BATCH_BY_COUNT ? assembler.setBatchSize(100) : assembler.setBatchTime(100));
        std::vector<Event2D> events = c.events;
        add(assembler, events, 0, events.size());
        ASSERT_EQ(assembler.completedBatches(c.mode), c.completed);
        EXPECT_EQ(assembler.missedBatches(), c.completed - 1);
        EXPECT_EQ(assembler.missedEvents(), c.missedEvents);
        // A batch that is taken before the next completes is not missed.
        std::vector<Event2D> batch;
        ASSERT_TRUE(assembler.tryTakeBatch(batch, c.mode));
        // The new events complete one more batch; since the ready slot was emptied by the take,
        // nothing is replaced and the missed count stays.
        std::vector<Event2D> more = c.mode == BATCH_BY_COUNT ? eventsFrom(450, 100) : eventsAt({450});
        add(assembler, more, 0, more.size());
        EXPECT_EQ(assembler.missedBatches(), c.completed - 1);
    }
}

TEST(BatchAssembler, WaitBatchTakesWhatIsReadyAndHandsOutThePartialBatchOnceStreamingEnds) {
    for (BatchMode mode : {BATCH_BY_COUNT, BATCH_BY_TIME}) {
        SCOPED_TRACE(mode == BATCH_BY_COUNT ? "by count" : "by time");
        BatchAssembler assembler;
        std::vector<Event2D> batch = eventsAt({5});
        // With no mode, waitBatch reports Ended at once.
        EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::Ended) << "no batch mode";
        ASSERT_TRUE(mode == BATCH_BY_COUNT ? assembler.setBatchSize(100) : assembler.setBatchTime(100));
        EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::Ended) << "not streaming";
        EXPECT_TRUE(batch.empty());

        assembler.setStreaming(true);
        // Streaming with nothing ready: the 1 ms wait runs out.
        EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(1)), BatchWait::TimedOut);
        // 130 events one microsecond apart: one batch of 100 completes, 30 stay.
        std::vector<Event2D> events = eventsFrom(0, 130);
        add(assembler, events, 0, events.size());
        // A batch completed before the call is returned even with a zero timeout.
        ASSERT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::Batch)
            << "completed before the call";
        EXPECT_EQ(batch.size(), 100u);
        // A timeout clears the batch argument as well.
        EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(1)), BatchWait::TimedOut);
        EXPECT_TRUE(batch.empty());

        // A waiter is woken by the end and gets the tail, then the end.
        std::vector<Event2D> tail;
        BatchWait found = BatchWait::TimedOut;
        std::thread waiter([&] {
            // Retrying on TimedOut keeps the thread inside waitBatch until the end of the stream
            // wakes it.
            do {
                found = assembler.waitBatch(tail, std::chrono::milliseconds(50));
            } while (found == BatchWait::TimedOut);
        });
        ASSERT_TRUE(test::waitUntil([&] { return assembler.waiting(mode) == 1; }));
        // Ending the stream hands the 30 filling events to the waiter as a last Batch; the call
        // after it reports Ended and nothing is left filling.
        assembler.setStreaming(false);
        waiter.join();
        ASSERT_EQ(found, BatchWait::Batch);
        ASSERT_EQ(tail.size(), 30u);
        EXPECT_EQ(tail.front().t, 100u);
        EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::Ended);
        EXPECT_EQ(assembler.fillingSize(mode), 0u);
        // The published wait is unchanged: false at once while not streaming.
        EXPECT_FALSE(assembler.nextBatch(batch));
    }
}

TEST(BatchAssembler, ARunBeginsWithoutWhatTheLastRunLeft) {
    BatchAssembler assembler;
    ASSERT_TRUE(assembler.setBatchSize(100));
    assembler.setStreaming(true);
    // One batch ready and never taken, 50 events filling.
    std::vector<Event2D> events = eventsFrom(0, 150);
    add(assembler, events, 0, events.size());
    // Stopping and starting again must drop both the never-taken ready batch and the 50 filling
    // events.
    assembler.setStreaming(false);
    assembler.setStreaming(true);
    EXPECT_EQ(assembler.fillingSize(BATCH_BY_COUNT), 0u);
    std::vector<Event2D> batch;
    // TimedOut rather than Batch shows the previous run's ready batch is gone.
    EXPECT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::TimedOut);
    // 101 events: the one at 1100 hands over [1000,1100), so the batch starts at the new run's
    // first timestamp.
    std::vector<Event2D> next = eventsFrom(1000, 101);
    add(assembler, next, 0, next.size());
    ASSERT_EQ(assembler.waitBatch(batch, std::chrono::milliseconds(0)), BatchWait::Batch);
    ASSERT_EQ(batch.size(), 100u);
    EXPECT_EQ(batch.front().t, 1000u);
}

}  // namespace
}  // namespace vantrel
