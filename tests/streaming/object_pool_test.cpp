#include "vantrel/hal/data_stream/object_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

using BytePool = ObjectPool<std::vector<uint8_t>, true>;
constexpr std::size_t kMiB = 1 << 20;

TEST(ObjectPool, HandsOutItsBuffersLastReturnedFirstAndGrowsOnlyWhenEmpty) {
    BytePool pool(10, kMiB);
    std::vector<std::shared_ptr<std::vector<uint8_t>>> out;
    std::set<const uint8_t*> storage;
    for (int i = 0; i < 10; ++i) {
        out.push_back(pool.acquire(0));
        ASSERT_EQ(out.back()->size(), kMiB);
        EXPECT_EQ((*out.back())[kMiB - 1], 0);
        storage.insert(out.back()->data());
    }
    EXPECT_EQ(storage.size(), 10u);
    EXPECT_EQ(pool.available(), 0u);

    auto eleventh = pool.acquire(4096);
    EXPECT_EQ(eleventh->size(), 4096u);
    EXPECT_EQ(storage.count(eleventh->data()), 0u);

    const uint8_t* second = out[1]->data();
    const uint8_t* seventh = out[7]->data();
    out[1].reset();
    out[7].reset();
    EXPECT_EQ(pool.available(), 2u);
    EXPECT_EQ(pool.acquire(0)->data(), seventh);
    // The buffer just acquired went straight back, so it comes out again first.
    EXPECT_EQ(pool.acquire(0)->data(), seventh);
    auto a = pool.acquire(0);
    auto b = pool.acquire(0);
    EXPECT_EQ(a->data(), seventh);
    EXPECT_EQ(b->data(), second);
}

TEST(ObjectPool, BuffersComeBackWithTheSizeAndContentTheyLeftWith) {
    BytePool pool(1, kMiB);
    auto buffer = pool.acquire(0);
    buffer->resize(4096);
    (*buffer)[10] = 0xAB;
    const uint8_t* storage = buffer->data();
    buffer.reset();

    auto again = pool.acquire(0);
    EXPECT_EQ(again->data(), storage);
    EXPECT_EQ(again->size(), 4096u);
    EXPECT_EQ((*again)[10], 0xAB);
}

TEST(ObjectPool, ZeroSizeFillsThePoolWithEmptyBuffers) {
    BytePool pool(3, 0);
    EXPECT_EQ(pool.available(), 3u);
    EXPECT_TRUE(pool.acquire(100)->empty());
}

// Counts constructions and destructions so that a test sees leaks and double frees.
struct Tracked {
    static std::atomic<int> alive;
    explicit Tracked(std::size_t) { alive.fetch_add(1); }
    ~Tracked() { alive.fetch_sub(1); }
    int value = 0;
};
std::atomic<int> Tracked::alive{0};

TEST(ObjectPool, ObjectsOutliveThePoolAndAreFreedByTheirLastHolder) {
    std::shared_ptr<Tracked> kept;
    {
        ObjectPool<Tracked, true> pool(4, 0);
        EXPECT_EQ(Tracked::alive.load(), 4);
        kept = pool.acquire(0);
        auto extra = pool.acquire(0);
        extra.reset();  // back into the pool
    }
    // The pool freed the three it held; the held one is still usable.
    EXPECT_EQ(Tracked::alive.load(), 1);
    kept->value = 7;
    EXPECT_EQ(kept->value, 7);
    kept.reset();
    EXPECT_EQ(Tracked::alive.load(), 0);
}

TEST(ObjectPool, ThreadsSharingThePoolNeverHoldMoreBuffersThanTheyTake) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    BytePool pool(2, 64);
    std::vector<std::thread> threads;
    std::mutex seenMutex;
    std::set<const uint8_t*> seen;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            std::set<const uint8_t*> local;
            for (int i = 0; i < kRounds; ++i) {
                auto buffer = pool.acquire(64);
                (*buffer)[0] = static_cast<uint8_t>(i);
                local.insert(buffer->data());
                // Hand the buffer to another thread to release, as the pipeline does.
                std::thread([b = std::move(buffer)] {}).join();
            }
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.insert(local.begin(), local.end());
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Each thread holds at most one buffer at a time, so the pool never needs
    // more than one per thread.
    EXPECT_LE(seen.size(), static_cast<std::size_t>(kThreads));
    // New buffers are made only once both initial ones are out.
    EXPECT_EQ(pool.available(), std::max<std::size_t>(seen.size(), 2));
}

}  // namespace
}  // namespace vantrel
