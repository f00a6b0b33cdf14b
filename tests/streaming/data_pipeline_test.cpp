/*
 * Unit tests for DataPipeline fed by an in-memory transfer source and an EVT3 decoder. Events,
 * triggers and raw buffers must reach their callbacks exactly as encoded, whatever the transfer
 * sizes. Runs must join at a time-high word, and queue bounds must drop the newest buffers and
 * warn once per episode. Further cases cover start and stop rules, callback ids, and callbacks
 * that throw, abort the stream, or change, stop or destroy their own pipeline, also from other
 * threads. Gates hold a callback on the processing thread so that a test can fill the queue or act
 * while a buffer is in progress, and endAndDrain waits for the stream-end callback before results
 * are read.
 */
#include "vantrel/hal/pipeline/data_pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "evt3_encoder/evt3_encoder.h"
#include "evt3_encoder/synthetic_scene.h"
#include "memory_source/memory_data_transfer.h"
#include "support/evt3_stream_recorder.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {
namespace {

using emulator::MemoryDataTransfer;
using test::Gate;
using test::LogCapture;
using test::orderedSubset;
using test::sameSequence;
using test::waitUntil;

// 1 << 20 bytes, 1 MiB.
constexpr std::size_t kMiB = 1 << 20;

// Encoded bytes together with the events and triggers they must decode to.
struct EncodedStream {
    std::vector<uint8_t> bytes;
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
};

// A busy scene with trigger edges, encoded once for all tests.
const EncodedStream& sceneStream() {
    // Built on the first call only. A static local is initialised once even with concurrent
    // callers. The fixed seed makes it the same stream on every run: 0 to 60000 us with a trigger
    // period of 700 us.
    static const EncodedStream stream = [] {
        emulator::SceneOptions options;
        options.kind = emulator::SceneKind::RealisticMix;
        options.seed = 11;
        options.triggerPeriodUs = 700;
        emulator::SyntheticScene scene(options);
        EncodedStream s;
        scene.generate(0, 60000, s.events, s.triggers);
        emulator::Evt3Encoder encoder;
        encoder.encode(s.events, s.triggers);
        s.bytes = encoder.takeBytes();
        return s;
    }();
    return stream;
}

// A byte pattern that tells buffers apart; the decoder reads it as words that
// make no events.
std::vector<uint8_t> markedBuffer(uint8_t mark, std::size_t size) {
    // Each word's low byte is the mark and its high byte is 0x90, so buffer[0] gives the mark
    // back. The size must be even, since each step writes bytes[i + 1].
    std::vector<uint8_t> bytes(size, 0);
    for (std::size_t i = 0; i < size; i += 2) {
        bytes[i] = mark;
        bytes[i + 1] = 0x90;  // type 0x9: stored only
    }
    return bytes;
}

// What the callbacks saw, in the order they saw it. Written on the processing
// thread; read by the test after the stream ended (or the pipeline stopped).
struct Collector {
    std::vector<Event2D> events;
    std::vector<EventTriggerIn> triggers;
    std::vector<std::vector<uint8_t>> rawBuffers;
    // For example, a value of 500 means 500 events had been delivered when that buffer reached its
    // callback.
    std::vector<std::size_t> eventsBeforeRaw;  // events delivered when each raw buffer arrived

    void attach(DataPipeline& pipeline) {
        // Registers one callback of each kind and keeps no ids. They stay registered for the
        // pipeline's whole life, later runs included.
        pipeline.registerEventCallback([this](Event2D* first, Event2D* last) { events.insert(events.end(), first, last); });
        pipeline.registerTriggerCallback([this](const EventTriggerIn& trigger) { triggers.push_back(trigger); });
        pipeline.registerRawBufferCallback([this](const std::vector<uint8_t>& buffer) {
            eventsBeforeRaw.push_back(events.size());
            rawBuffers.push_back(buffer);
        });
    }
};

class DataPipelineTest : public ::testing::Test {
public:  // the table-driven cases act on the fixture from lambdas
    void SetUp() override { build(kMiB); }

    // Replaces the pipeline and its source. source_ does not own the source: it points into the
    // one the pipeline now owns and is valid only while that pipeline lives. ended_ is not reset
    // here, so callers reset it.
    void build(unsigned int bufferSize) {
        pipeline_ = std::make_unique<DataPipeline>("test_pipeline");
        auto source = std::make_unique<MemoryDataTransfer>(bufferSize, 10);
        source_ = source.get();
        pipeline_->setSource(std::move(source));
        pipeline_->setDecoder(std::make_unique<EVT3Decoder>(1280, 720));
        // Sets the flag that endAndDrain polls.
        pipeline_->setStreamEndCallback([this] { ended_.store(true); });
    }

    // The source ends; the pipeline processes what it queued, then reports the end.
    void endAndDrain() {
        source_->end();
        ASSERT_TRUE(waitUntil([this] { return ended_.load(); })) << "the stream never ended";
    }

    std::unique_ptr<DataPipeline> pipeline_;
    MemoryDataTransfer* source_ = nullptr;
    std::atomic<bool> ended_{false};
};

struct Chunking {
    const char* name;
    unsigned int bufferSize;
    // Maps the stream's size in bytes to the list of transfer lengths to feed.
    std::function<std::vector<std::size_t>(std::size_t)> lengths;
};

TEST_F(DataPipelineTest, DeliversExactlyTheEncodedEventsWhateverTheTransferSizes) {
    const std::vector<Chunking> chunkings = {
        {"1 MiB transfers", kMiB, [](std::size_t n) { return emulator::evenChunks(n, kMiB); }},
        {"odd word counts", 8192, [](std::size_t n) { return emulator::evenChunks(n, 4094); }},
        {"random transfers", 65536, [](std::size_t n) { return emulator::randomChunks(n, 65536, 3); }},
        {"tiny transfers", 64, [](std::size_t n) { return emulator::randomChunks(n, 64, 5); }},
    };
    const EncodedStream& stream = sceneStream();
    ASSERT_GT(stream.events.size(), 10000u);
    ASSERT_GT(stream.triggers.size(), 10u);

    for (const Chunking& chunking : chunkings) {
        SCOPED_TRACE(chunking.name);
        // Reset before each case, since the flag belongs to the fixture and not to the pipeline.
        ended_.store(false);
        build(chunking.bufferSize);
        Collector seen;
        seen.attach(*pipeline_);
        const std::vector<std::size_t> lengths = chunking.lengths(stream.bytes.size());

        // What a decoder fed the same chunks has delivered after each one.
        std::vector<std::size_t> deliveredAfterChunk;
        // A standalone decoder fed the same chunks gives the event count reached at each chunk
        // boundary.
        EVT3Decoder reference(1280, 720);
        std::size_t referenceCount = 0;
        reference.eventCallback = [&](Event2D* first, Event2D* last) { referenceCount += last - first; };
        std::size_t offset = 0;
        for (std::size_t length : lengths) {
            // decode takes non-const pointers, hence the const_cast. The reference decoder only
            // reads the bytes.
            reference.decode(const_cast<uint8_t*>(stream.bytes.data() + offset),
                             const_cast<uint8_t*>(stream.bytes.data() + offset + length));
            offset += length;
            deliveredAfterChunk.push_back(referenceCount);
        }

        pipeline_->start();
        // feedChunks returns how many chunks were accepted, and every one must be.
        ASSERT_EQ(source_->feedChunks(stream.bytes, lengths), lengths.size());
        endAndDrain();
        pipeline_->stop();

        EXPECT_TRUE(sameSequence(stream.events, seen.events));
        EXPECT_TRUE(sameSequence(stream.triggers, seen.triggers));
        // The pipeline's last timestamp agrees with the reference decoder's.
        EXPECT_EQ(pipeline_->getLastTimestamp(), reference.getLastTimestamp());
        ASSERT_EQ(seen.rawBuffers.size(), lengths.size());
        offset = 0;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            ASSERT_EQ(seen.rawBuffers[i].size(), lengths[i]) << "buffer " << i;
            ASSERT_EQ(0, std::memcmp(seen.rawBuffers[i].data(), stream.bytes.data() + offset, lengths[i]))
                << "buffer " << i;
            offset += lengths[i];
            // Raw-buffer callbacks see a buffer before any event decoded from it.
            ASSERT_EQ(seen.eventsBeforeRaw[i], i == 0 ? 0 : deliveredAfterChunk[i - 1]) << "buffer " << i;
        }
        EXPECT_EQ(pipeline_->getDroppedBuffers(), 0u);
    }
}

// The byte offset of the first time-high word at or after `from`.
std::size_t firstTimeHighFrom(const std::vector<uint8_t>& bytes, std::size_t from) {
    // Words are little-endian, so the type sits in the high nibble of each odd byte. from is
    // expected even. Returns bytes.size() when no time high follows.
    for (std::size_t i = from; i + 1 < bytes.size(); i += 2) {
        if ((bytes[i + 1] >> 4) == Evt3Raw::EVT_TIME_HIGH) return i;
    }
    return bytes.size();
}

TEST_F(DataPipelineTest, JoinedRunsStartAtTheirFirstTimeHighWord) {
    // The first run ends inside the stream, its last buffer cutting a record;
    // the second begins further on, anywhere (as after a flush that stopped
    // at its byte limit). Its words up to the first time-high word carry a time
    // high and row the decoder does not know.
    const EncodedStream& stream = sceneStream();
    struct Case {
        std::size_t firstRunEnd;
        std::size_t secondRunBegin;
    };
    const std::size_t size = stream.bytes.size();
    for (const Case& c : {Case{size / 5 + 1000, size / 2 + 2}, Case{size / 7, size / 3 + 1234},
                          Case{size / 4 - 2, size / 4 + 4000}, Case{9002, size - 400000}}) {
        // begin is rounded down to even so the second run starts on a word boundary. join is where
        // the pipeline should start taking data.
        const std::size_t begin = c.secondRunBegin & ~std::size_t{1};
        const std::size_t join = firstTimeHighFrom(stream.bytes, begin);
        SCOPED_TRACE("second run from byte " + std::to_string(begin) + ", time high at " + std::to_string(join));
        ASSERT_LT(join, size);
        ended_.store(false);
        // Small 4096-byte buffers. The same pipeline serves both runs, so the second run joins one
        // that ended in the middle of a record.
        build(4096);
        pipeline_->setJoinRunsAtTimeHigh(true);
        Collector first;
        first.attach(*pipeline_);
        pipeline_->start();
        // The first run's length is rounded down to even and fed in 4096-byte chunks.
        ASSERT_GT(source_->feedChunks(stream.bytes, emulator::evenChunks(c.firstRunEnd & ~std::size_t{1}, 4096)), 0u);
        endAndDrain();
        pipeline_->stop();
        ASSERT_TRUE(orderedSubset(first.events, stream.events));

        Collector second;
        // The first collector's callbacks are still registered and also receive this run, but only
        // the second collector is checked.
        second.attach(*pipeline_);
        ended_.store(false);
        pipeline_->start();
        const std::vector<uint8_t> rest(stream.bytes.begin() + static_cast<std::ptrdiff_t>(begin), stream.bytes.end());
        // Random chunk sizes seeded by begin, so each case splits its bytes differently.
        ASSERT_GT(source_->feedChunks(rest, emulator::randomChunks(rest.size(), 4096, begin)), 0u);
        endAndDrain();
        pipeline_->stop();

        // Every event delivered is one the stream carries, at its time and place.
        EXPECT_TRUE(orderedSubset(second.events, stream.events));
        ASSERT_FALSE(second.events.empty());
        EXPECT_EQ(second.events.back().t, stream.events.back().t);
        // Only the first moments after the join may be left out (a row or
        // vector base set before it).
        std::size_t expected = 0;
        // Everything from 1000 us after the first delivered event onwards must arrive. For
        // example, if the run's first event is at t = 30000, every stream event at 31000 or later
        // must appear.
        const uint64_t settled = second.events.front().t + 1000;
        for (const Event2D& e : stream.events) expected += e.t >= settled;
        std::size_t delivered = 0;
        for (const Event2D& e : second.events) delivered += e.t >= settled;
        EXPECT_EQ(delivered, expected);
        // The raw-buffer callbacks see the same stream, from the join point.
        std::vector<uint8_t> raw;
        for (const auto& buffer : second.rawBuffers) raw.insert(raw.end(), buffer.begin(), buffer.end());
        // The raw buffers put together equal the bytes from join to the end, so the words before
        // the first time high never reach a raw callback.
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), stream.bytes.begin() + static_cast<std::ptrdiff_t>(join),
                               stream.bytes.end()) &&
                    raw.size() == size - join);
    }
}

TEST_F(DataPipelineTest, StartIsRefusedWithoutSourceOrDecoderAndHappensOnce) {
    struct Case {
        const char* name;
        bool withSource;
        bool withDecoder;
    };
    // Each case leaves out one part. start must refuse, and the log must say "has no source" or
    // "has no decoder".
    for (const Case& c : {Case{"no source", false, true}, Case{"no decoder", true, false}}) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        DataPipeline pipeline("incomplete");
        auto source = std::make_unique<MemoryDataTransfer>();
        MemoryDataTransfer* sourcePtr = source.get();
        if (c.withSource) {
            pipeline.setSource(std::move(source));
        }
        if (c.withDecoder) {
            pipeline.setDecoder(std::make_unique<EVT3Decoder>(1280, 720));
        }
        pipeline.start();
        EXPECT_FALSE(pipeline.isRunning());
        EXPECT_TRUE(log.contains(std::string("Pipeline incomplete has ") + c.name));
        if (c.withSource) {
            // With a source but no decoder, the source is never started.
            EXPECT_EQ(sourcePtr->startCount(), 0);
        }
        // Stopping a pipeline that never ran is allowed and changes nothing.
        pipeline.stop();
        EXPECT_FALSE(pipeline.isRunning());
    }

    LogCapture log;
    // The second start only logs: the source starts once. The second stop does nothing more, so
    // the source stops once.
    pipeline_->start();
    pipeline_->start();
    EXPECT_EQ(log.countLines("Pipeline test_pipeline is already running"), 1);
    EXPECT_TRUE(pipeline_->isRunning());
    EXPECT_EQ(source_->startCount(), 1);
    pipeline_->stop();
    pipeline_->stop();
    EXPECT_FALSE(pipeline_->isRunning());
    EXPECT_EQ(source_->stopCount(), 1);
}

TEST_F(DataPipelineTest, CallbackIdsCountPerKindAndUnregisterReportsWhetherTheIdExisted) {
    // Ids start at 0 for each kind separately.
    EXPECT_EQ(pipeline_->registerEventCallback([](Event2D*, Event2D*) {}), 0u);
    EXPECT_EQ(pipeline_->registerTriggerCallback([](const EventTriggerIn&) {}), 0u);
    EXPECT_EQ(pipeline_->registerRawBufferCallback([](const std::vector<uint8_t>&) {}), 0u);
    EXPECT_EQ(pipeline_->registerEventCallback([](Event2D*, Event2D*) {}), 1u);

    // An unknown id gives false, and so does a second unregister of the same id. Raw-buffer id 1
    // was never issued.
    EXPECT_FALSE(pipeline_->unregisterEventCallback(5));
    EXPECT_TRUE(pipeline_->unregisterEventCallback(0));
    EXPECT_FALSE(pipeline_->unregisterEventCallback(0));
    EXPECT_TRUE(pipeline_->unregisterTriggerCallback(0));
    EXPECT_FALSE(pipeline_->unregisterRawBufferCallback(1));
    // Ids are never reused.
    EXPECT_EQ(pipeline_->registerEventCallback([](Event2D*, Event2D*) {}), 2u);
}

TEST_F(DataPipelineTest, SourceAndDecoderStayWhileRunning) {
    Decoder* running = pipeline_->getDecoder();
    pipeline_->start();
    // Replacing parts while running has no effect: the decoder pointer stays the same and data fed
    // to the first source still flows.
    pipeline_->setDecoder(std::make_unique<EVT3Decoder>(640, 480));
    pipeline_->setSource(std::make_unique<MemoryDataTransfer>());
    EXPECT_EQ(pipeline_->getDecoder(), running);

    Collector seen;
    seen.attach(*pipeline_);
    ASSERT_TRUE(source_->feed(sceneStream().bytes));
    endAndDrain();
    EXPECT_EQ(seen.events.size(), sceneStream().events.size());
}

TEST_F(DataPipelineTest, StopReleasesQueuedBuffersAndTheNextRunStartsEmpty) {
    Gate gate;
    std::vector<uint8_t> marks;
    std::mutex marksMutex;
    // The mutex guards marks, which are written on the processing thread and read by the test.
    // Buffer 1 blocks at the gate.
    pipeline_->registerRawBufferCallback([&](const std::vector<uint8_t>& buffer) {
        {
            std::lock_guard<std::mutex> lock(marksMutex);
            marks.push_back(buffer[0]);
        }
        if (buffer[0] == 1) {
            gate.wait();
        }
    });
    pipeline_->start();
    ASSERT_TRUE(source_->feed(markedBuffer(1, 1024)));
    ASSERT_TRUE(gate.waitArrivals(1));
    // Buffers 2 to 5 wait in the queue behind the held one.
    for (uint8_t mark = 2; mark <= 5; ++mark) {
        ASSERT_TRUE(source_->feed(markedBuffer(mark, 1024)));
    }
    // stop runs on its own thread so that the test can open the gate while the stop is in
    // progress.
    std::thread stopper([&] { pipeline_->stop(); });
    ASSERT_TRUE(waitUntil([&] { return !pipeline_->isRunning(); }));
    gate.open();
    stopper.join();
    // The queued buffers were released.
    EXPECT_EQ(pipeline_->getQueuedBytes(), 0u);

    pipeline_->start();
    ASSERT_TRUE(source_->feed(markedBuffer(6, 1024)));
    endAndDrain();
    pipeline_->stop();
    std::lock_guard<std::mutex> lock(marksMutex);
    // Only marks 1 and 6 appear: the buffers queued at the stop, 2 to 5, never reached a callback.
    EXPECT_THAT(marks, ::testing::ElementsAre(1, 6));
}

TEST_F(DataPipelineTest, EmptyBuffersReachNoCallback) {
    int rawCalls = 0;
    pipeline_->registerRawBufferCallback([&](const std::vector<uint8_t>&) { ++rawCalls; });
    pipeline_->start();
    // An empty buffer and a null one handed in directly must both be ignored.
    pipeline_->onSourceData(std::make_shared<std::vector<uint8_t>>());
    pipeline_->onSourceData(nullptr);
    ASSERT_TRUE(source_->feed(markedBuffer(1, 64)));
    endAndDrain();
    pipeline_->stop();
    EXPECT_EQ(rawCalls, 1);
}

TEST_F(DataPipelineTest, FullQueueDropsTheNewestBuffersCountsThemAndStaysBounded) {
    Gate firstStall;
    Gate secondStall;
    std::vector<uint8_t> marks;
    // A 4 MiB bound holds four 1 MiB buffers.
    pipeline_->setQueueLimit(4 * kMiB);
    pipeline_->registerRawBufferCallback([&](const std::vector<uint8_t>& buffer) {
        marks.push_back(buffer[0]);
        if (buffer[0] == 1) {
            firstStall.wait();
        } else if (buffer[0] == 20) {
            secondStall.wait();
        }
    });
    LogCapture log;
    pipeline_->start();
    // Buffer 1 is held by the consumer and no longer counts against the queue.
    ASSERT_TRUE(source_->feed(markedBuffer(1, kMiB)));
    ASSERT_TRUE(firstStall.waitArrivals(1));
    // The consumer is stuck: four buffers fit in the queue, the rest are dropped.
    for (uint8_t mark = 2; mark <= 10; ++mark) {
        ASSERT_TRUE(source_->feed(markedBuffer(mark, kMiB)));
        // Checked after every feed: queued bytes never pass the bound.
        EXPECT_LE(pipeline_->getQueuedBytes(), 4 * kMiB);
    }
    // Buffers 2 to 10 are nine. Buffers 2 to 5 fill the 4 MiB and 6 to 10 are dropped, 5 buffers
    // and 5 MiB.
    EXPECT_EQ(pipeline_->getDroppedBuffers(), 5u);
    EXPECT_EQ(pipeline_->getDroppedBytes(), 5 * kMiB);
    // Memory is bounded: the dropped buffers went back to the source's pool.
    EXPECT_EQ(source_->pooledBuffers(), 5u);
    // One log line for the whole episode, not one per drop.
    EXPECT_EQ(log.countLines("queue is full"), 1);

    // Once the queue drained, a second stall is a second episode.
    firstStall.open();
    ASSERT_TRUE(waitUntil([&] { return pipeline_->getQueuedBytes() == 0; }));
    ASSERT_TRUE(source_->feed(markedBuffer(20, kMiB)));
    ASSERT_TRUE(secondStall.waitArrivals(1));
    // Buffers 21 to 26 are six. 21 to 24 fit and 25 and 26 are dropped, making 5 + 2 = 7.
    for (uint8_t mark = 21; mark <= 26; ++mark) {
        ASSERT_TRUE(source_->feed(markedBuffer(mark, kMiB)));
    }
    EXPECT_EQ(pipeline_->getDroppedBuffers(), 7u);
    EXPECT_EQ(log.countLines("queue is full"), 2);
    secondStall.open();
    endAndDrain();
    pipeline_->stop();
    EXPECT_THAT(marks, ::testing::ElementsAre(1, 2, 3, 4, 5, 20, 21, 22, 23, 24));
}

TEST_F(DataPipelineTest, AQueuePastHalfItsBoundIsWarnedOnceUntilItDrains) {
    Gate stalls[2];
    std::atomic<int> stalled{0};
    // An 8 MiB bound, so half of it is 4 MiB.
    pipeline_->setQueueLimit(8 * kMiB);
    pipeline_->registerRawBufferCallback([&](const std::vector<uint8_t>& buffer) {
        if (buffer[0] == 0) {
            // Each mark-0 buffer waits on the next gate in turn: episode 1 on stalls[0], episode 2
            // on stalls[1].
            stalls[stalled++].wait();
        }
    });
    LogCapture log;
    pipeline_->start();
    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        // The consumer is stuck on a buffer while five more queue up: past
        // half of the bound (four), short of full.
        ASSERT_TRUE(source_->feed(markedBuffer(0, kMiB)));
        ASSERT_TRUE(stalls[episode - 1].waitArrivals(1));
        for (uint8_t mark = 1; mark <= 5; ++mark) {
            ASSERT_TRUE(source_->feed(markedBuffer(mark, kMiB)));
        }
        // 5 MiB queued is past half the bound, so there is one warning per episode so far.
        EXPECT_EQ(log.countLines("queue is past half its bound"), episode);
        EXPECT_EQ(pipeline_->getDroppedBuffers(), 0u);
        // Still stuck: the queue has not drained, the episode goes on.
        ASSERT_TRUE(source_->feed(markedBuffer(6, kMiB)));
        // The sixth buffer makes 6 MiB, still under 8: no drop and no second warning.
        EXPECT_EQ(log.countLines("queue is past half its bound"), episode);
        stalls[episode - 1].open();
        // Draining ends the episode, so the next one may warn again.
        ASSERT_TRUE(waitUntil([&] { return pipeline_->getQueuedBytes() == 0; }));
    }
    endAndDrain();
    pipeline_->stop();
}

TEST_F(DataPipelineTest, AThrowingCallbackEndsTheStreamAndTheNextRunWorks) {
    struct Case {
        const char* name;
        const char* what;  // logged reason
        std::function<void(DataPipeline&, std::atomic<bool>& armed)> install;
    };
    const std::vector<Case> cases = {
        {"raw-buffer callback throws", "disk on fire",
         [](DataPipeline& p, std::atomic<bool>& armed) {
             p.registerRawBufferCallback([&armed](const std::vector<uint8_t>&) {
                 if (armed.load()) throw std::runtime_error("disk on fire");
             });
         }},
        {"event callback throws", "bad index",
         [](DataPipeline& p, std::atomic<bool>& armed) {
             p.registerEventCallback([&armed](Event2D*, Event2D*) {
                 if (armed.load()) throw std::out_of_range("bad index");
             });
         }},
        {"trigger callback throws something that is not an exception", "unknown exception",
         [](DataPipeline& p, std::atomic<bool>& armed) {
             p.registerTriggerCallback([&armed](const EventTriggerIn&) {
                 // An int, not derived from std::exception, must be logged as "unknown exception".
                 if (armed.load()) throw 42;
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ended_.store(false);
        build(kMiB);
        std::atomic<bool> armed{true};
        c.install(*pipeline_, armed);
        Collector seen;
        seen.attach(*pipeline_);

        LogCapture log;
        pipeline_->start();
        // The whole scene comes in one feed, and the first armed callback throws.
        ASSERT_TRUE(source_->feed(sceneStream().bytes));
        ASSERT_TRUE(waitUntil([&] { return ended_.load(); }));
        EXPECT_TRUE(log.contains(std::string("Pipeline test_pipeline stopped streaming: ") + c.what));
        EXPECT_FALSE(pipeline_->isStreaming());
        // Streaming stopped as after a failed transfer: the source was stopped.
        EXPECT_EQ(source_->stopCount(), 1);
        // The source was stopped, so it refuses further data.
        EXPECT_FALSE(source_->feed(sceneStream().bytes));
        pipeline_->stop();

        // The pipeline is sound: the next run delivers again.
        armed.store(false);
        ended_.store(false);
        const std::size_t before = seen.events.size();
        pipeline_->start();
        ASSERT_TRUE(source_->feed(markedBuffer(3, 64)));
        ASSERT_TRUE(source_->feed(sceneStream().bytes));
        endAndDrain();
        pipeline_->stop();
        EXPECT_GT(seen.events.size(), before);
        // A small marked buffer first, then the scene. The last raw buffer must be the whole
        // scene.
        EXPECT_EQ(seen.rawBuffers.back().size(), sceneStream().bytes.size());
    }
}

TEST_F(DataPipelineTest, AnAbortFromAnotherThreadEndsTheStreamAsAFailureDoes) {
    Gate gate;
    std::atomic<int> rawCalls{0};
    pipeline_->registerRawBufferCallback([&](const std::vector<uint8_t>&) {
        // Only the first call waits at the gate.
        if (rawCalls.fetch_add(1) == 0) {
            gate.wait();
        }
    });
    LogCapture log;
    pipeline_->start();
    ASSERT_TRUE(source_->feed(markedBuffer(1, 64)));
    ASSERT_TRUE(gate.waitArrivals(1));
    // Buffer 2 is queued while buffer 1 is held.
    ASSERT_TRUE(source_->feed(markedBuffer(2, 64)));
    pipeline_->abortStream("display thread failed");
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return ended_.load(); }));
    EXPECT_FALSE(pipeline_->isStreaming());
    // The stream ended but the pipeline keeps running until stop.
    EXPECT_TRUE(pipeline_->isRunning());
    EXPECT_EQ(source_->stopCount(), 1);
    // What was queued when the abort came is dropped, as after a failed transfer.
    EXPECT_EQ(rawCalls.load(), 1);
    EXPECT_TRUE(log.contains("Pipeline test_pipeline stopped streaming: display thread failed"));
    pipeline_->stop();
    // Not streaming: nothing to abort.
    pipeline_->abortStream("late");
    // The second abort logs nothing.
    EXPECT_FALSE(log.contains("late"));
}

TEST_F(DataPipelineTest, CallbacksMayChangeTheirOwnPipeline) {
    // Each action runs inside the first event callback; `after` counts calls
    // made to that callback once the action returned.
    struct Case {
        const char* name;
        std::function<void(DataPipelineTest&, unsigned int selfId)> action;
        bool expectCalledAgain;
    };
    const std::vector<Case> cases = {
        {"stops the pipeline", [](DataPipelineTest& t, unsigned int) { t.pipeline_->stop(); }, false},
        {"unregisters itself", [](DataPipelineTest& t, unsigned int id) { t.pipeline_->unregisterEventCallback(id); },
         false},
        {"registers and unregisters callbacks of every kind",
         [](DataPipelineTest& t, unsigned int) {
             auto& p = *t.pipeline_;
             p.unregisterTriggerCallback(p.registerTriggerCallback([](const EventTriggerIn&) {}));
             p.unregisterRawBufferCallback(p.registerRawBufferCallback([](const std::vector<uint8_t>&) {}));
             p.unregisterEventCallback(p.registerEventCallback([](Event2D*, Event2D*) {}));
         },
         true},
        {"destroys the pipeline", [](DataPipelineTest& t, unsigned int) { t.pipeline_.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ended_.store(false);
        build(kMiB);
        std::atomic<int> calls{0};
        std::atomic<int> after{0};
        std::atomic<bool> acted{false};
        // Set from register's return before start. The callback reads it by reference, so it
        // already holds the right id when the first event arrives.
        unsigned int selfId = 0;
        DataPipelineTest& self = *this;
        selfId = pipeline_->registerEventCallback([&, c](Event2D*, Event2D*) {
            calls.fetch_add(1);
            // Once the action has run, later calls are only counted.
            if (acted.load()) {
                after.fetch_add(1);
                return;
            }
            c.action(self, selfId);
            // Set only after the action returns, so the test's wait below also covers the action's
            // own effects.
            acted.store(true);
        });
        pipeline_->start();
        // One buffer of many decoder batches. Once the action ran, the source
        // may be gone with its pipeline, so only a live pipeline is touched.
        ASSERT_TRUE(source_->feed(sceneStream().bytes));
        ASSERT_TRUE(waitUntil([&] { return acted.load(); }));
        // In the destroy case pipeline_ is null, and in the stop case the pipeline is no longer
        // running. Otherwise the source is ended and the stream drained first.
        if (pipeline_) {
            if (pipeline_->isRunning()) {
                source_->end();
                ASSERT_TRUE(waitUntil([&] { return ended_.load(); }));
            }
            pipeline_->stop();
        }
        EXPECT_EQ(after.load() > 0, c.expectCalledAgain) << "calls after the action: " << after.load();
    }
}

TEST_F(DataPipelineTest, UnregisterFromAnotherThreadWaitsForTheCallbackInProgress) {
    Gate gate;
    std::atomic<bool> unregistered{false};
    std::atomic<int> callsAfterUnregister{0};
    const unsigned int id = pipeline_->registerEventCallback([&](Event2D*, Event2D*) {
        if (unregistered.load()) {
            callsAfterUnregister.fetch_add(1);
        }
        gate.wait();
    });
    pipeline_->start();
    ASSERT_TRUE(source_->feed(sceneStream().bytes));
    ASSERT_TRUE(gate.waitArrivals(1));

    std::thread other([&] {
        EXPECT_TRUE(pipeline_->unregisterEventCallback(id));
        // Set only after unregister returns, so any call that sees it true came after the
        // unregister.
        unregistered.store(true);
    });
    // The callback is still running, so the unregister cannot have returned.
    std::this_thread::yield();
    // The yield only gives the other thread a chance to run. This check fails only if unregister
    // returned while the callback was still held.
    EXPECT_FALSE(unregistered.load());
    gate.open();
    other.join();

    // A further feed whose events must not reach the removed callback.
    ASSERT_TRUE(source_->feed(sceneStream().bytes));
    endAndDrain();
    pipeline_->stop();
    EXPECT_EQ(callsAfterUnregister.load(), 0);
}

TEST_F(DataPipelineTest, CallbacksChangeFromOtherThreadsWhileEventsFlow) {
    std::atomic<bool> done{false};
    std::atomic<uint64_t> delivered{0};
    // The counting callback is registered before the churn starts and never removed.
    pipeline_->registerEventCallback([&](Event2D* first, Event2D* last) { delivered.fetch_add(last - first); });
    std::thread churn([&] {
        while (!done.load()) {
            const unsigned int e = pipeline_->registerEventCallback([](Event2D*, Event2D*) {});
            const unsigned int t = pipeline_->registerTriggerCallback([](const EventTriggerIn&) {});
            const unsigned int r = pipeline_->registerRawBufferCallback([](const std::vector<uint8_t>&) {});
            EXPECT_TRUE(pipeline_->unregisterEventCallback(e));
            EXPECT_TRUE(pipeline_->unregisterTriggerCallback(t));
            EXPECT_TRUE(pipeline_->unregisterRawBufferCallback(r));
        }
    });
    pipeline_->start();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(source_->feed(sceneStream().bytes));
    }
    endAndDrain();
    // The churn stops only after the stream has ended, so it runs over the whole flow.
    done.store(true);
    churn.join();
    pipeline_->stop();
    // Each of the five feeds delivers the scene's events once. The churn made the counting
    // callback miss or double nothing.
    EXPECT_EQ(delivered.load(), 5 * sceneStream().events.size());
}

}  // namespace
}  // namespace vantrel
