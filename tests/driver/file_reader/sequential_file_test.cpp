/*
 * Tests SequentialFile, which hands out a file in chunks of a fixed size starting from the offset
 * passed to restart. The fixture writes a file of seeded pseudo-random bytes, so a chunk taken
 * from the wrong offset shows up as a content mismatch. take gathers chunks until an empty one or
 * a count limit, checking that only the last chunk is short. from(offset) gives the expected tail
 * of the file. The tests cover various chunk sizes and offsets, random restarts, reads before any
 * restart or past the end, and a missing file.
 */
#include "driver/file_reader/sequential_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// A file of pseudo-random bytes, so that a chunk from the wrong place shows.
class SequentialFileTest : public ::testing::Test {
protected:
    void SetUp() override { write(1000); }
    // The file is removed after each test, so write(1 << 16) in one test leaves nothing for the
    // next.
    void TearDown() override { std::filesystem::remove(path_); }

    void write(size_t size) {
        // Reseeding on each write means contents_ always mirrors exactly what is on disk.
        std::mt19937 random(7);
        contents_.resize(size);
        for (auto& byte : contents_) byte = static_cast<uint8_t>(random());
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(contents_.data()), static_cast<std::streamsize>(size));
    }

    // Takes up to `limit` chunks; checks each is full-sized but the last.
    static std::vector<uint8_t> take(SequentialFile& reader, size_t chunkBytes, size_t limit = SIZE_MAX) {
        std::vector<uint8_t> bytes;
        bool shortSeen = false;
        for (size_t i = 0; i < limit; ++i) {
            const std::span<uint8_t> chunk = reader.next();
            // An empty chunk marks the end and is not checked. A 1000-byte file read in 8-byte
            // chunks gives 125 full chunks and then an empty one.
            if (chunk.empty()) break;
            EXPECT_FALSE(shortSeen) << "a short chunk before the end";
            // Once a short chunk is seen, any chunk that follows it fails the expectation.
            shortSeen = chunk.size() < chunkBytes;
            bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        }
        return bytes;
    }

    std::vector<uint8_t> from(size_t offset) const {
        // The offset is clamped to the file size, so offsets at or past the end expect no bytes.
        return {contents_.begin() + static_cast<std::ptrdiff_t>(std::min(offset, contents_.size())), contents_.end()};
    }

    // The process id in the name keeps test processes running in parallel from sharing a file.
    std::string path_ = (std::filesystem::temp_directory_path() /
                         ("vantrel_sequential_file_" + std::to_string(getpid()) + ".bin"))
                            .string();
    std::vector<uint8_t> contents_;
};

TEST_F(SequentialFileTest, ReadsTheFileInOrderFromTheRestartOffset) {
    // Chunk sizes that divide the file, that do not, and one larger than it.
    for (size_t chunkBytes : {8, 10, 64, 2000}) {
        for (size_t offset : {0, 1, 37, 999, 1000}) {
            SequentialFile reader(chunkBytes);
            ASSERT_TRUE(reader.open(path_));
            reader.restart(static_cast<int64_t>(offset));
            EXPECT_EQ(take(reader, chunkBytes), from(offset)) << "chunk " << chunkBytes << ", offset " << offset;
            EXPECT_TRUE(reader.next().empty()) << "the end stays the end";
        }
    }
}

TEST_F(SequentialFileTest, RestartMovesTheNextChunkAnywhere) {
    write(1 << 16);
    std::mt19937 random(11);
    std::uniform_int_distribution<size_t> anyOffset(0, contents_.size());
    std::uniform_int_distribution<size_t> someChunks(0, 5);
    SequentialFile reader(64);
    ASSERT_TRUE(reader.open(path_));
    // Restarts land mid-file, at the end and after the end was reached.
    for (int round = 0; round < 300; ++round) {
        const size_t offset = anyOffset(random);
        reader.restart(static_cast<int64_t>(offset));
        const size_t chunks = someChunks(random);
        const std::vector<uint8_t> bytes = take(reader, 64, chunks);
        const std::vector<uint8_t> expected = from(offset);
        // For example, offset 65500 in a 65536-byte file with 3 chunks requested expects min(36,
        // 192) = 36 bytes.
        ASSERT_EQ(bytes.size(), std::min(expected.size(), 64 * chunks)) << "round " << round;
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.end(), expected.begin())) << "round " << round;
    }
    // A last restart after many rounds must still read through to the end.
    reader.restart(100);
    EXPECT_EQ(take(reader, 64), from(100));
}

TEST_F(SequentialFileTest, NothingBeforeTheFirstRestartOrPastTheEnd) {
    SequentialFile reader(64);
    ASSERT_TRUE(reader.open(path_));
    EXPECT_TRUE(reader.next().empty());
    // 5000 is past the 1000-byte file.
    reader.restart(5000);
    EXPECT_TRUE(reader.next().empty());
}

TEST_F(SequentialFileTest, OpeningAMissingFileFails) {
    SequentialFile reader(64);
    EXPECT_FALSE(reader.open(path_ + ".missing"));
    // restart and next must still be callable after a failed open, and they yield nothing.
    reader.restart(0);
    EXPECT_TRUE(reader.next().empty());
}

}  // namespace
}  // namespace vantrel
