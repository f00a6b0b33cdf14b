#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/utils/mutex.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/hal/data_stream/evt3_decoder.h"

namespace vantrel {

class RawBodyCursor;
class SequentialFile;

// Reads RAW files: a "%" text header, then the EVT 3.0 stream as the camera
// sent it. Opening builds (or loads from the ".vtlidx" file beside the RAW
// file) bookmarks, points where decoding can resume, about one per 2000 us of
// stream time; seeks start from the nearest one.
//
// Loaded bookmarks are checked as they are used: a seek decodes the interval
// it starts from, and a sequential read compares every bookmark it passes
// with what it decoded (event count, decoder state, time). On a mismatch the
// bookmarks are rebuilt and the index rewritten; the read goes on with the
// file's own events. The event count and the end time rest only on bookmarks
// checked from the body's start: until a read or a seek has checked them
// all, getEventCount and getEndTime check the rest first, decoding the part
// of the body after the last one known to hold.
//
// Threads: as EvFileReader. callbackMutex_ guards triggerCallbacks_ and
// nextCallbackId_; everything else belongs to the thread using the reader.
// All reading happens on that thread: the reader starts no threads.
class RawFileReader : public EvFileReader {
public:
    // The largest geometry a RAW file opens with: the decoder's fixed size.
    static constexpr uint16_t kMaxWidth = 1280;
    static constexpr uint16_t kMaxHeight = 720;
    static constexpr uint64_t kBookmarkPeriodUs = 2000;
    // Index building, seeks and sequential reads take the file in chunks of
    // this size.
    static constexpr size_t kReadChunkBytes = 131072;
    // Reads decode a chunk in pieces of this size and stop after the piece
    // that completes them, so few decoded events wait for the next read.
    static constexpr size_t kDecodePieceBytes = 16384;

    // A point of the body where decoding can resume.
    struct Bookmark {
        // Offset in the file of the word decoding resumes at.
        int64_t filePosition = 0;
        // The decoder's status before that word. Entry 2 (x address), which
        // decoding never writes, carries the decoder's state flags, marked
        // with kStateFlagsMark.
        EVT3Decoder::EVT3DecoderStatus decodeStatus{};
        // The bookmark's key: the time base after that word. Every event
        // before the bookmark is earlier.
        uint64_t timestamp = 0;
        // Pixel events before that word.
        uint64_t eventIndex = 0;
    };
    static constexpr size_t kStateFlagsEntry = Evt3Raw::EVT_ADDR_X;
    static constexpr uint16_t kStateFlagsMark = 0x8000;

    RawFileReader(const std::string& path);
    ~RawFileReader() override;

    bool open() override;
    bool getStartTime(uint64_t& t) override;
    bool getEndTime(uint64_t& t) override;
    bool getEventCount(uint64_t& n) override;
    bool isEndReached() override;
    bool seekToTimestamp(uint64_t t) override;
    bool seekToEventIndex(uint64_t index) override;
    uint64_t getCurrentTimestamp() override;
    uint64_t getCurrentEventIndex() override;
    EventBuffer readEvents(uint64_t n) override;
    EventBuffer readEventsFromTimestamp(uint64_t t, uint64_t n) override;
    EventBuffer readEventsFromEventIndex(uint64_t index, uint64_t n) override;
    EventBuffer readEventsByTimeInterval(uint64_t dt) override;
    EventBuffer readEventsByTimeIntervalFromTimestamp(uint64_t t, uint64_t dt) override;
    EventBuffer readEventsByTimeIntervalFromEventIndex(uint64_t index, uint64_t dt) override;
    bool exportEventsToRaw(uint64_t startTs, uint64_t endTs, const std::string& outputPath) override;
    uint32_t registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback) override;
    bool unregisterTriggerInCallback(uint32_t id) override;
    uint16_t getWidth() const override { return fileInfo_.width; }
    uint16_t getHeight() const override { return fileInfo_.height; }
    bool getDecodeStatistics(uint64_t& bytes, uint64_t& events) override;
    bool getFileMetadata(EvFileInfo& info) override;
    std::string openError() const override { return openError_; }

    // The timestamp of the event the next read returns first, without moving
    // the read position: decodes ahead as far as needed and keeps what it
    // decoded for that read. False when no event is left. Lets a caller
    // step over time that holds no events instead of reading it slice by slice.
    bool getNextEventTime(uint64_t& t);

    // Parses the "%" lines of a RAW header from the stream's position (the
    // start of the file) into `info`, leaving fields the header does not name
    // as they were, and leaves the stream at the first body byte.
    // False, with an error logged, when the header names a format other than
    // EVT3 or an EVT version other than 3.0, or has a line longer than 64 KiB.
    // A header that names EVT 3.0 but no geometry gives 1280 x 720, and a
    // larger geometry is capped to it, both with a warning. A malformed number
    // throws std::invalid_argument or std::out_of_range naming the key and the
    // value; a date that does not parse, or lies outside the time point's
    // range, is logged as a warning and leaves the date unset.
    static bool readFileHeader(std::ifstream& stream, EvFileInfo& info);
    // As above, but logs nothing and is stricter: also false for a stream that
    // does not start with a "%" header line and for a header that leaves the
    // geometry 0. `reason` then says why, without the path, e.g. "not an event
    // recording (no RAW header)" or "RAW header names EVT 2.0; this reader
    // reads EVT 3.0". Malformed numbers throw as above.
    static bool readFileHeader(std::ifstream& stream, EvFileInfo& info, std::string& reason);

    // Why `path` cannot be opened as a RAW file before its bytes are looked
    // at: "no such file", "is a FIFO, not a regular file", "cannot read:
    // Permission denied", ...; empty when it is a regular file that opens.
    static std::string fileProblem(const std::string& path);

    // Where the bookmarks of `rawPath` are kept: the path with a final ".raw"
    // replaced by ".vtlidx", or with ".vtlidx" appended when it does not end
    // in ".raw"; never the RAW file itself.
    static std::string indexPathFor(const std::string& rawPath);

    // The event count when it is known without decoding anything more: once
    // the reader built the bookmarks itself, a read went through the body or
    // getEventCount checked them. False while it would rest on bookmarks of a
    // loaded index that nothing has checked yet (getEventCount then checks
    // them, which decodes the rest of the body).
    bool getCheckedEventCount(uint64_t& n) const;

private:
    // Decodes piece after piece into the event sink until stop() says enough
    // or the file ends; true when stop() ended it or output holds events at
    // the end.
    bool readAndDecodeEvents(const std::function<bool()>& stop);
    // Fills the output with up to `n` events, pending ones first.
    void readCount(uint64_t n);
    // Moves up to `count` pending events to the output.
    void takePending(size_t count);
    size_t pendingSize() const { return pending_.size() - pendingBegin_; }
    // Keeps the output's events from `first` on for later reads.
    void returnToPending(size_t first);

    // Gives the reader's decoders the header's geometry (at most the sensor's).
    void useHeaderGeometry();
    // Builds the bookmarks from the body and writes the index file.
    void initBookmark();
    // Whether a build from bookmark `index` of `marks` places exactly the
    // bookmark that follows it in `marks` (the first two for index 0).
    bool intervalHolds(const std::vector<Bookmark>& marks, size_t index);
    // Checks bookmark `index` the first time a seek uses it. True when it
    // holds; otherwise the bookmarks are rebuilt (and the index rewritten),
    // and the caller looks its bookmark up again.
    bool bookmarkChecked(size_t index);
    // Start, end and count from the bookmarks.
    void takeTimesFromBookmarks();
    // Builds the bookmarks afresh after one was found not to match the body.
    void replaceBookmarks();
    // Makes sure every bookmark was checked against the body (decoding the
    // part after the last one known to hold), rebuilding them on a mismatch.
    void checkEveryBookmark();
    bool everyBookmarkChecked() const { return verifiedMarks_ == bookmarks_.size(); }
    // Extends the run of leading bookmarks known to hold over the intervals
    // checked after it.
    void extendVerifiedMarks();
    // The sequential read stands on bookmarks_[nextMark_]: compares it with
    // what the read decoded, and rebuilds the bookmarks when they differ.
    void crossBookmark();
    void aimAtBookmarkAfter(int64_t position);
    // After the bookmarks were rebuilt: a read that did not start from a
    // bookmark known to hold takes its event index from the new ones.
    void realignRead();
    // Checks the index file at `path` against this RAW file and, when it
    // passes, takes its bookmarks. False (reason logged) when it does not.
    bool loadBookmarksFromFile(const std::string& path);
    void writeIndexFile();

    // The bookmark at `t`, else the last one before it; false when `t` lies
    // before the first.
    bool getRawFileBookmark(uint64_t t, size_t& index) const;
    // The bookmark to walk from to event `n`: the last one with fewer events
    // before it (the first for 0); false when `n` exceeds the event count.
    bool getRawFileBookmarkByNEvents(uint64_t n, size_t& index) const;

    // Starts reading afresh where the cursor stands, with `eventIndex` events
    // before it and `timestamp` as the read time, the cursor having started
    // from bookmarks_[fromMark].
    void settleAt(uint64_t timestamp, uint64_t eventIndex, size_t fromMark);
    void deliverTrigger(const EventTriggerIn& trigger);
    EventBuffer emptyBuffer() const { return std::make_shared<std::vector<Event2D>>(); }
    EVT3Decoder* checkEvt3() const { return static_cast<EVT3Decoder*>(checkDecoder_.get()); }

    std::unique_ptr<Decoder> decoder_;
    EVT3Decoder* evt3_;  // decoder_, seen as the EVT3 decoder it always is
    std::string filePath_;
    std::string indexPath_;
    // Headers, bookmarks and seeks read through file_; sequential reads take
    // their bytes from body_, without a stream buffer in between.
    std::ifstream file_;
    std::unique_ptr<SequentialFile> body_;
    // The chunk being decoded; the bytes from readOffset_ on are not decoded yet.
    std::span<uint8_t> readChunk_;
    size_t readOffset_ = 0;
    // The sequential read's place: the file offset of the next byte it
    // decodes, the events its decoder delivered before it, and whether the
    // body ended there (no more to decode until a seek).
    int64_t readPosition_ = 0;
    uint64_t readEventIndex_ = 0;
    bool bodyEnded_ = false;
    // The next bookmark the read reaches, and its file offset (INT64_MAX when
    // none is left): every one it reaches is compared with what it decoded.
    size_t nextMark_ = 0;
    int64_t nextMarkPosition_ = 0;
    // Whether the read started from a bookmark known to hold, so that the
    // bookmarks it finds matching hold too.
    bool readFromVerified_ = true;
    int64_t dataStart_ = 0;
    int64_t fileSize_ = 0;
    bool opened_ = false;
    // "<path>: <cause>" of the last failed open, empty otherwise.
    std::string openError_;

    // Decoded events not handed out yet: pending_[pendingBegin_, end).
    std::vector<Event2D> pending_;
    size_t pendingBegin_ = 0;
    EventBuffer outputEvents_;
    // Where the decoder's events go: pending_, or straight into the output
    // while a read that has used up pending_ fills it (one copy less).
    std::vector<Event2D>* eventSink_ = &pending_;

    uint64_t currentEventIndex_ = 0;
    uint64_t currentTimestamp_ = 0;
    uint64_t startTime_ = 0;
    uint64_t endTime_ = 0;
    uint64_t eventCount_ = 0;
    uint64_t bytesDecoded_ = 0;
    uint64_t eventsDecoded_ = 0;
    EvFileInfo fileInfo_;

    Mutex callbackMutex_;
    std::unordered_map<uint32_t, std::function<void(const EventTriggerIn&)>> triggerCallbacks_
        VANTREL_GUARDED_BY(callbackMutex_);
    uint32_t nextCallbackId_ VANTREL_GUARDED_BY(callbackMutex_) = 0;

    // In key, position and event-index order alike: the first at the body's
    // start, the last at its end (unless the body is empty).
    std::vector<Bookmark> bookmarks_;
    // Per bookmark, whether the interval after it was checked against the
    // body: built bookmarks are, loaded ones when a seek first uses them.
    std::vector<uint8_t> checked_;
    // bookmarks_[0, verifiedMarks_) are known to be what decoding the body
    // from its start gives (count, status and key): the event count and the
    // end time rest only on them.
    size_t verifiedMarks_ = 0;
    // The bookmarks were built from this body by this reader.
    bool bookmarksBuilt_ = false;
    std::unique_ptr<RawBodyCursor> cursor_;
    // The time base the body starts from: the header's start timestamp when
    // it fits the body, else 0 (the body's own time).
    uint64_t timeSeed_ = 0;
    // Building and checking bookmarks go through a stream and decoder of
    // their own, so that they never move the read position.
    std::ifstream checkFile_;
    std::unique_ptr<Decoder> checkDecoder_;
};

}  // namespace vantrel
