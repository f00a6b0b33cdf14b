#include "vantrel/driver/file_reader/raw_file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/utils/staged_file.h"
#include "driver/file_reader/bookmark_builder.h"
#include "driver/file_reader/bookmark_check.h"
#include "driver/file_reader/bookmark_index.h"
#include "driver/file_reader/evt3_time_scan.h"
#include "driver/file_reader/raw_body_cursor.h"
#include "driver/file_reader/sequential_file.h"
#include "hal/data_stream/evt3_resume_words.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/common_utils.h"
#include "vantrel/hal/data_stream/decoder_factory.h"

namespace vantrel {

namespace {

constexpr const char* kStreamFormat = "EVT3;height=720;width=1280";
constexpr size_t kExportChunkBytes = 1048576;

// The stream description is fixed, so the factory always makes an EVT3Decoder.
std::unique_ptr<Decoder> makeDecoder() { return DecoderFactory::createUniqueDecoder(RawEventStreamFormat(kStreamFormat)); }

// A decoder of the recording's geometry: it drops the events outside it as
// it drops those outside the sensor, at no cost per event, so that counts,
// bookmarks, seeks and reads all agree on which events the file holds.
std::unique_ptr<Decoder> makeDecoder(const EvFileInfo& info) {
    if (info.width == RawFileReader::kMaxWidth && info.height == RawFileReader::kMaxHeight) return makeDecoder();
    return std::make_unique<EVT3Decoder>(info.width, info.height);
}

// The header of an exported range: the writer's lines, with the geometry of
// the source, so that the new file drops what the source drops.
std::string exportHeader(const EvFileInfo& info) {
    // A range of a recording is still that recording: it keeps its date.
    const bool dated = info.date.time_since_epoch().count() != 0;
    std::string header = dated ? generateEvFileHeader(info, info.date) : generateEvFileHeader(info);
    const std::string written = "% geometry 1280x720\n";
    const size_t at = header.find(written);
    if (at != std::string::npos) {
        header.replace(at, written.size(),
                       "% geometry " + std::to_string(info.width) + "x" + std::to_string(info.height) + "\n");
    }
    return header;
}

// Whether `a` names the same file as `b` (through links too, when both exist).
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    if (std::filesystem::exists(a, error) && std::filesystem::exists(b, error)) {
        return std::filesystem::equivalent(a, b, error);
    }
    auto canonicalA = std::filesystem::weakly_canonical(a, error);
    if (error) return a == b;
    auto canonicalB = std::filesystem::weakly_canonical(b, error);
    if (error) return a == b;
    return canonicalA == canonicalB;
}

// The RAW file as its index describes it; the start timestamp is the time
// base the body is read from.
bookmark_index::IndexedFile describe(const std::string& path, int64_t size, int64_t dataStart, EvFileInfo info,
                                     uint64_t timeSeed) {
    info.startTimestamp = timeSeed;
    return {path, size, dataStart, std::move(info)};
}

}  // namespace

RawFileReader::RawFileReader(const std::string& path)
    : decoder_(makeDecoder()),
      evt3_(static_cast<EVT3Decoder*>(decoder_.get())),
      filePath_(path),
      indexPath_(indexPathFor(path)),
      outputEvents_(std::make_shared<std::vector<Event2D>>()) {}

RawFileReader::~RawFileReader() = default;

std::string RawFileReader::indexPathFor(const std::string& rawPath) {
    const std::string extension = ".raw";
    if (rawPath.size() >= extension.size() &&
        rawPath.compare(rawPath.size() - extension.size(), extension.size(), extension) == 0) {
        return rawPath.substr(0, rawPath.size() - extension.size()) + ".vtlidx";
    }
    return rawPath + ".vtlidx";
}

std::string RawFileReader::fileProblem(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return errno == ENOENT ? "no such file" : std::string("cannot read: ") + std::strerror(errno);
    }
    if (S_ISDIR(status.st_mode)) return "is a directory, not a regular file";
    if (S_ISFIFO(status.st_mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(status.st_mode)) return "is a character device, not a regular file";
    if (!S_ISREG(status.st_mode)) return "is not a regular file";
    // A regular file opens without blocking; what stops it is a permission.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot read: ") + std::strerror(errno);
    ::close(fd);
    return {};
}

bool RawFileReader::open() {
    if (opened_) {
        VLOG_ERROR("Raw file is already open: %s", filePath_.c_str());
        openError_ = filePath_ + ": is already open";
        return false;
    }
    openError_.clear();
    // Each failure below keeps its reason for openError() and logs it once.
    const auto refuse = [this](const char* step, const std::string& reason) {
        openError_ = filePath_ + ": " + reason;
        VLOG_ERROR("%s%s", step, openError_.c_str());
        return false;
    };
    const char* const kOpenStep = "Failed to open raw file: ";
    const char* const kHeaderStep = "Failed to read file header from: ";
    if (std::string problem = fileProblem(filePath_); !problem.empty()) return refuse(kOpenStep, problem);
    file_.open(filePath_, std::ios::binary);
    if (!file_.is_open()) return refuse(kOpenStep, "cannot read");
    body_ = std::make_unique<SequentialFile>(kReadChunkBytes);
    if (!body_->open(filePath_)) return refuse(kOpenStep, "cannot read");
    file_.seekg(0, std::ios::end);
    fileSize_ = static_cast<int64_t>(file_.tellg());
    file_.seekg(0);
    if (fileSize_ < 0 || !file_) return refuse(kOpenStep, "cannot read its size");

    std::string reason;
    try {
        if (!readFileHeader(file_, fileInfo_, reason)) return refuse(kHeaderStep, reason);
    } catch (const std::exception& e) {
        // Malformed values still throw out of open(); the reason stays too.
        openError_ = filePath_ + ": " + e.what();
        throw;
    }
    dataStart_ = static_cast<int64_t>(file_.tellg());
    VLOG_INFO("Loading raw file...");
    timeSeed_ = fileInfo_.startTimestamp;
    if (!seedFitsBody(timeSeed_, fileSize_ - dataStart_)) {
        VLOG_WARN("Header start timestamp %llu does not fit the body; the body's own time is used",
                  static_cast<unsigned long long>(timeSeed_));
        timeSeed_ = 0;
    }
    checkFile_.open(filePath_, std::ios::binary);
    if (!checkFile_) return refuse(kOpenStep, "cannot read");
    useHeaderGeometry();

    try {
        std::error_code error;
        if (!std::filesystem::exists(indexPath_, error)) {
            initBookmark();
        } else if (!loadBookmarksFromFile(indexPath_)) {
            VLOG_WARN("Bookmark file check failed, re-initialize bookmarks.");
            initBookmark();
        }
    } catch (const std::exception& e) {
        openError_ = filePath_ + ": " + e.what();
        throw;
    }

    decoder_->eventCallback = [this](Event2D* first, Event2D* last) {
        eventSink_->insert(eventSink_->end(), first, last);
    };
    if (bookmarks_.empty()) {
        VLOG_ERROR("Loading raw file failed. There is no data in the file.");
        openError_ = filePath_ + ": holds no events";
        return false;
    }
    takeTimesFromBookmarks();
    // Seeks deliver the triggers they pass, like reads.
    cursor_ = std::make_unique<RawBodyCursor>(file_, *evt3_, bookmarks_, timeSeed_, true);
    cursor_->restore(0);
    settleAt(startTime_, 0, 0);
    opened_ = true;
    VLOG_INFO("Loading raw file succeeded.");

    decoder_->triggerCallback = [this](const EventTriggerIn& trigger) { deliverTrigger(trigger); };
    return true;
}

void RawFileReader::useHeaderGeometry() {
    if (fileInfo_.width < kMaxWidth || fileInfo_.height < kMaxHeight) {
        VLOG_WARN("Events outside the header's geometry %ux%u are not read from %s", fileInfo_.width,
                  fileInfo_.height, filePath_.c_str());
    }
    decoder_ = makeDecoder(fileInfo_);
    evt3_ = static_cast<EVT3Decoder*>(decoder_.get());
    checkDecoder_ = makeDecoder(fileInfo_);
}

void RawFileReader::initBookmark() {
    checkFile_.clear();
    checkFile_.seekg(dataStart_);
    bookmarks_ = buildBookmarks(checkFile_, *checkEvt3(), timeSeed_);
    checked_.assign(bookmarks_.size(), 1);
    verifiedMarks_ = bookmarks_.size();
    bookmarksBuilt_ = true;
    VLOG_INFO("Built %zu bookmarks for %s", bookmarks_.size(), filePath_.c_str());
    writeIndexFile();
}

void RawFileReader::takeTimesFromBookmarks() {
    startTime_ = bookmarks_.front().timestamp;
    endTime_ = bookmarks_.back().timestamp;
    eventCount_ = bookmarks_.back().eventIndex;
}

namespace {

bool sameBookmark(const Bookmark& a, const Bookmark& b) {
    return a.filePosition == b.filePosition && a.timestamp == b.timestamp && a.eventIndex == b.eventIndex &&
           a.decodeStatus == b.decodeStatus;
}

}  // namespace

bool RawFileReader::intervalHolds(const std::vector<Bookmark>& marks, size_t index) {
    if (index + 1 >= marks.size()) return true;
    if (index == 0) {
        const auto built = firstBookmarks(checkFile_, *checkEvt3(), dataStart_, timeSeed_, 2);
        return built.size() == 2 && sameBookmark(built[0], marks[0]) && sameBookmark(built[1], marks[1]);
    }
    const auto built = bookmarksAfter(checkFile_, *checkEvt3(), marks[index], 1);
    return built.size() == 1 && sameBookmark(built[0], marks[index + 1]);
}

bool RawFileReader::bookmarkChecked(size_t index) {
    if (checked_[index]) return true;
    if (intervalHolds(bookmarks_, index)) {
        checked_[index] = 1;
        extendVerifiedMarks();
        return true;
    }
    VLOG_WARN("Bookmark does not match the raw file; bookmarks rebuilt");
    replaceBookmarks();
    return false;
}

void RawFileReader::replaceBookmarks() {
    initBookmark();
    takeTimesFromBookmarks();
    realignRead();
}

void RawFileReader::extendVerifiedMarks() {
    // A true bookmark followed by an interval that decodes to the next one
    // makes that one true as well.
    while (verifiedMarks_ > 0 && verifiedMarks_ < bookmarks_.size() && checked_[verifiedMarks_ - 1]) ++verifiedMarks_;
}

void RawFileReader::checkEveryBookmark() {
    if (everyBookmarkChecked()) return;
    if (bookmarksHoldFrom(checkFile_, *checkEvt3(), bookmarks_, verifiedMarks_ - 1, timeSeed_)) {
        verifiedMarks_ = bookmarks_.size();
        return;
    }
    VLOG_WARN("Bookmark does not match the raw file; bookmarks rebuilt");
    replaceBookmarks();
}

void RawFileReader::aimAtBookmarkAfter(int64_t position) {
    auto after = std::upper_bound(bookmarks_.begin(), bookmarks_.end(), position,
                                  [](int64_t value, const Bookmark& mark) { return value < mark.filePosition; });
    nextMark_ = static_cast<size_t>(after - bookmarks_.begin());
    nextMarkPosition_ = nextMark_ < bookmarks_.size() ? bookmarks_[nextMark_].filePosition : INT64_MAX;
}

void RawFileReader::realignRead() {
    if (!body_ || !cursor_) return;  // still opening
    aimAtBookmarkAfter(readPosition_);
    if (readFromVerified_) return;
    // The read began at a bookmark nothing had checked: what it counted
    // rests on that bookmark, the new ones say what lies before it.
    const uint64_t before = eventsBeforePosition(checkFile_, *checkEvt3(), bookmarks_, readPosition_, timeSeed_);
    currentEventIndex_ += before - readEventIndex_;
    readEventIndex_ = before;
}

void RawFileReader::crossBookmark() {
    const size_t index = nextMark_;
    const bool atEnd = index + 1 == bookmarks_.size();
    const uint8_t* word = readOffset_ + 2 <= readChunk_.size() ? readChunk_.data() + readOffset_ : nullptr;
    const bool holds = (atEnd || word != nullptr) &&
                       decoderStandsOn(bookmarks_[index], *evt3_, readEventIndex_, atEnd ? nullptr : word);
    if (holds) {
        if (readFromVerified_ && index >= verifiedMarks_) {
            verifiedMarks_ = index + 1;
            extendVerifiedMarks();
        }
        aimAtBookmarkAfter(readPosition_);
        return;
    }
    if (bookmarksBuilt_) {
        // Bookmarks built from this body are true: it is the read that began
        // from a false one (a seek through a loaded bookmark nothing had
        // checked). It takes its count from the true ones and is not compared
        // again until the next seek, so that it never rebuilds them in vain.
        realignRead();
        nextMarkPosition_ = INT64_MAX;
        return;
    }
    VLOG_WARN("Bookmark does not match the raw file; bookmarks rebuilt");
    replaceBookmarks();
}

void RawFileReader::writeIndexFile() {
    if (sameFile(indexPath_, filePath_)) return;
    const std::vector<uint8_t> bytes =
        bookmark_index::serialize(bookmarks_, describe(filePath_, fileSize_, dataStart_, fileInfo_, timeSeed_));
    if (bytes.size() > bookmark_index::kMaxFileBytes) {
        VLOG_WARN("Index file would be too large (%zu bytes); bookmarks kept in memory", bytes.size());
        return;
    }
    // Staged and renamed, so that an interrupted write leaves no index and a
    // reader never loads half of one; a link or special file at the index
    // path is left alone.
    StagedFile out(indexPath_);
    if (!out.isOpen()) {
        VLOG_ERROR("Failed to open index file for writing: %s", out.failure().c_str());
        return;
    }
    if (!out.write(bytes.data(), bytes.size()) || !out.commit()) {
        VLOG_ERROR("Failed to write index file: %s", out.failure().c_str());
    }
}

bool RawFileReader::loadBookmarksFromFile(const std::string& path) {
    std::ifstream index(path, std::ios::binary);
    if (!index) {
        VLOG_ERROR("Error opening index file: %s", path.c_str());
        return false;
    }
    index.seekg(0, std::ios::end);
    const int64_t size = static_cast<int64_t>(index.tellg());
    index.seekg(0);
    const bookmark_index::IndexedFile source = describe(filePath_, fileSize_, dataStart_, fileInfo_, timeSeed_);
    if (size < 0 || !index) {
        VLOG_ERROR("Error opening index file: %s", path.c_str());
        return false;
    }
    if (static_cast<uint64_t>(size) > bookmark_index::largestValidSize(source)) {
        VLOG_WARN("Index file is too large (%lld bytes)", static_cast<long long>(size));
        return false;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    if (!index.read(reinterpret_cast<char*>(bytes.data()), size)) {
        VLOG_ERROR("Error opening index file: %s", path.c_str());
        return false;
    }
    std::vector<Bookmark> marks;
    if (!bookmark_index::parse(bytes, source, marks)) return false;
    // What opening answers from: the first interval, and the last one, which
    // holds the end time and the event count. The others are checked when a
    // seek first uses them.
    if (!intervalHolds(marks, 0) || (marks.size() > 2 && !intervalHolds(marks, marks.size() - 2))) {
        VLOG_WARN("Index bookmarks do not match the raw file");
        return false;
    }
    bookmarks_ = std::move(marks);
    checked_.assign(bookmarks_.size(), 0);
    checked_.front() = 1;
    checked_[bookmarks_.size() - (bookmarks_.size() > 1 ? 2 : 1)] = 1;
    // Only the start is known to hold: the count and the end time wait for
    // the bookmarks before them to be checked.
    verifiedMarks_ = 1;
    bookmarksBuilt_ = false;
    extendVerifiedMarks();
    VLOG_INFO("Loaded %zu bookmarks from %s", bookmarks_.size(), path.c_str());
    return true;
}

bool RawFileReader::getStartTime(uint64_t& t) {
    t = startTime_;
    return true;
}

bool RawFileReader::getEndTime(uint64_t& t) {
    if (opened_) checkEveryBookmark();
    t = endTime_;
    return true;
}

bool RawFileReader::getEventCount(uint64_t& n) {
    if (opened_) checkEveryBookmark();
    n = eventCount_;
    return true;
}

bool RawFileReader::getCheckedEventCount(uint64_t& n) const {
    if (!opened_ || !everyBookmarkChecked()) return false;
    n = eventCount_;
    return true;
}

// Past the end in time, or every event read: the read went through the body
// and handed out all it decoded.
bool RawFileReader::isEndReached() { return endTime_ < currentTimestamp_ || (bodyEnded_ && pendingSize() == 0); }

uint64_t RawFileReader::getCurrentTimestamp() { return currentTimestamp_; }

uint64_t RawFileReader::getCurrentEventIndex() { return currentEventIndex_; }

bool RawFileReader::getRawFileBookmark(uint64_t t, size_t& index) const {
    if (bookmarks_.empty() || t < bookmarks_.front().timestamp || t > bookmarks_.back().timestamp) return false;
    auto after = std::upper_bound(bookmarks_.begin(), bookmarks_.end(), t,
                                  [](uint64_t value, const Bookmark& mark) { return value < mark.timestamp; });
    index = static_cast<size_t>(after - bookmarks_.begin()) - 1;
    return true;
}

bool RawFileReader::getRawFileBookmarkByNEvents(uint64_t n, size_t& index) const {
    if (bookmarks_.empty() || n > bookmarks_.back().eventIndex) return false;
    if (n == 0) {
        index = 0;
        return true;
    }
    // The closest bookmark with fewer events before it: event n lies after it.
    auto atOrAfter = std::lower_bound(bookmarks_.begin(), bookmarks_.end(), n,
                                      [](const Bookmark& mark, uint64_t value) { return mark.eventIndex < value; });
    index = static_cast<size_t>(atOrAfter - bookmarks_.begin()) - 1;
    return true;
}

void RawFileReader::settleAt(uint64_t timestamp, uint64_t eventIndex, size_t fromMark) {
    currentTimestamp_ = timestamp;
    currentEventIndex_ = eventIndex;
    pending_.clear();
    pendingBegin_ = 0;
    readChunk_ = {};
    readOffset_ = 0;
    readPosition_ = cursor_->position();
    readEventIndex_ = eventIndex;
    bodyEnded_ = false;
    readFromVerified_ = fromMark < verifiedMarks_;
    aimAtBookmarkAfter(readPosition_);
    body_->restart(readPosition_);
}

bool RawFileReader::seekToTimestamp(uint64_t t) {
    if (!opened_) return false;
    size_t index = 0;
    do {
        if (endTime_ < t) {
            currentTimestamp_ = saturatingAdd(endTime_, 1);
            return false;
        }
        if (t < startTime_) {
            currentTimestamp_ = startTime_ - 1;
            return false;
        }
        if (!getRawFileBookmark(t, index)) return false;
    } while (!bookmarkChecked(index));
    cursor_->restore(index);
    uint64_t passed = 0;
    cursor_->advanceToTimestamp(t, passed);
    settleAt(t, bookmarks_[index].eventIndex + passed, index);
    return true;
}

bool RawFileReader::seekToEventIndex(uint64_t index) {
    if (!opened_) return false;
    size_t markIndex = 0;
    do {
        if (eventCount_ < index) {
            currentEventIndex_ = eventCount_ + 1;
            currentTimestamp_ = saturatingAdd(endTime_, 1);
            return false;
        }
        if (!getRawFileBookmarkByNEvents(index, markIndex)) return false;
    } while (!bookmarkChecked(markIndex));
    const Bookmark& mark = bookmarks_[markIndex];
    cursor_->restore(markIndex);
    uint64_t passed = 0;
    if (!cursor_->advanceByEvents(index - mark.eventIndex, passed)) return false;
    settleAt(passed == 0 ? mark.timestamp : cursor_->timeBase(), mark.eventIndex + passed, markIndex);
    return true;
}

namespace {

// The first of [first, last) at or after t: a linear search, since the
// events of a damaged stream need not be in time order.
const Event2D* firstEventAtOrAfter(uint64_t t, const Event2D* first, const Event2D* last) {
    return std::find_if(first, last, [t](const Event2D& e) { return e.t >= t; });
}

// Sends the decoder's events straight to the output while it lives.
class DirectOutput {
public:
    DirectOutput(std::vector<Event2D>*& sink, std::vector<Event2D>& output) : sink_(sink), saved_(sink) {
        sink_ = &output;
    }
    ~DirectOutput() { sink_ = saved_; }
    DirectOutput(const DirectOutput&) = delete;
    DirectOutput& operator=(const DirectOutput&) = delete;

private:
    std::vector<Event2D>*& sink_;
    std::vector<Event2D>* saved_;
};

}  // namespace

bool RawFileReader::getNextEventTime(uint64_t& t) {
    if (!opened_) return false;
    if (pendingSize() == 0 && currentEventIndex_ < eventCount_) {
        readAndDecodeEvents([this] { return pendingSize() > 0; });
    }
    if (pendingSize() == 0) return false;
    t = pending_[pendingBegin_].t;
    return true;
}

void RawFileReader::returnToPending(size_t first) {
    std::vector<Event2D>& output = *outputEvents_;
    pending_.assign(output.begin() + static_cast<std::ptrdiff_t>(first), output.end());
    pendingBegin_ = 0;
    output.resize(first);
}

void RawFileReader::takePending(size_t count) {
    const Event2D* first = pending_.data() + pendingBegin_;
    outputEvents_->insert(outputEvents_->end(), first, first + count);
    pendingBegin_ += count;
    if (pendingBegin_ == pending_.size()) {
        pending_.clear();
        pendingBegin_ = 0;
    }
}

bool RawFileReader::readAndDecodeEvents(const std::function<bool()>& stop) {
    for (;;) {
        if (readOffset_ == readChunk_.size()) {
            readChunk_ = body_->next();
            readOffset_ = 0;
            if (readChunk_.empty()) break;
        }
        if (readPosition_ == nextMarkPosition_) crossBookmark();
        // Pieces end at the next bookmark, so that the read stands on it
        // between two pieces.
        size_t piece = std::min(kDecodePieceBytes, readChunk_.size() - readOffset_);
        if (nextMarkPosition_ - readPosition_ < static_cast<int64_t>(piece)) {
            piece = static_cast<size_t>(nextMarkPosition_ - readPosition_);
        }
        uint8_t* first = readChunk_.data() + readOffset_;
        bytesDecoded_ += piece;
        const auto events = static_cast<uint64_t>(decoder_->decode(first, first + piece));
        eventsDecoded_ += events;
        readEventIndex_ += events;
        readOffset_ += piece;
        readPosition_ += static_cast<int64_t>(piece);
        if (stop()) return true;
    }
    bodyEnded_ = true;
    if (readPosition_ == nextMarkPosition_) crossBookmark();
    return !outputEvents_->empty();
}

RawFileReader::EventBuffer RawFileReader::readEvents(uint64_t n) {
    if (!opened_) return emptyBuffer();
    // Only a checked count bounds the read: otherwise it goes on to the end
    // of the body, whatever the index says.
    const uint64_t remaining = eventCount_ > currentEventIndex_ ? eventCount_ - currentEventIndex_ : 0;
    if (everyBookmarkChecked() && n > remaining) {
        VLOG_WARN("Requested number of events exceeds total number of events.");
        n = remaining;
    }
    outputEvents_->clear();
    if (n > 0) readCount(n);
    // After the last event, decode what remains so that trigger callbacks
    // see the triggers of the file's tail too, and the end is known. Events
    // found there (the count was wrong) wait for the next read.
    if (currentEventIndex_ >= eventCount_ && pendingSize() == 0) {
        readAndDecodeEvents([this] { return pendingSize() > 0; });
    }
    return outputEvents_;
}

void RawFileReader::readCount(uint64_t n) {
    std::vector<Event2D>& output = *outputEvents_;
    takePending(static_cast<size_t>(std::min<uint64_t>(n, pendingSize())));
    if (output.size() < n) {
        // Pending events are used up: decode into the output, keep the surplus.
        DirectOutput direct(eventSink_, output);
        readAndDecodeEvents([this, n, &output] {
            if (output.size() < n) return false;
            returnToPending(static_cast<size_t>(n));
            return true;
        });
    }
    if (!outputEvents_->empty()) {
        currentTimestamp_ = outputEvents_->back().t + 1;
        currentEventIndex_ += outputEvents_->size();
    }
}

RawFileReader::EventBuffer RawFileReader::readEventsByTimeInterval(uint64_t dt) {
    if (!opened_) return emptyBuffer();
    const uint64_t current = currentTimestamp_;
    const uint64_t target = saturatingAdd(current, dt);
    if (target < startTime_) {
        VLOG_WARN("Requested interval is before start timestamp.");
        currentEventIndex_ = 0;
        currentTimestamp_ = target;
        return emptyBuffer();
    }
    if (endTime_ < current) {
        VLOG_WARN("Current read pos exceeds end timestamp.");
        if (everyBookmarkChecked()) currentEventIndex_ = eventCount_;
        return emptyBuffer();
    }
    uint64_t bound = target;
    if (endTime_ < target) {
        VLOG_WARN("Requested interval exceeds end timestamp.");
        bound = saturatingAdd(endTime_, 1);
    }
    currentTimestamp_ = target;
    outputEvents_->clear();

    // The slice ends before the first event, in file order, at or after the
    // bound: where a seek to the bound lands. Slices read one after another
    // and slices read after seeks thus hold the same events, each event in
    // one slice only, also where the time steps back.
    std::vector<Event2D>& output = *outputEvents_;
    bool boundMet = false;
    if (pendingSize() > 0) {
        const Event2D* first = pending_.data() + pendingBegin_;
        const Event2D* last = pending_.data() + pending_.size();
        const Event2D* split = firstEventAtOrAfter(bound, first, last);
        boundMet = split != last;
        takePending(static_cast<size_t>(split - first));
    }
    if (!boundMet) {
        DirectOutput direct(eventSink_, output);
        size_t checked = output.size();
        readAndDecodeEvents([this, bound, &output, &checked] {
            const Event2D* end = output.data() + output.size();
            const Event2D* split = firstEventAtOrAfter(bound, output.data() + checked, end);
            if (split == end) {
                checked = output.size();
                return false;
            }
            returnToPending(static_cast<size_t>(split - output.data()));
            return true;
        });
    }
    currentEventIndex_ += output.size();
    return outputEvents_;
}

RawFileReader::EventBuffer RawFileReader::readEventsFromTimestamp(uint64_t t, uint64_t n) {
    if (!seekToTimestamp(t)) return emptyBuffer();
    return readEvents(n);
}

RawFileReader::EventBuffer RawFileReader::readEventsFromEventIndex(uint64_t index, uint64_t n) {
    if (!seekToEventIndex(index)) return emptyBuffer();
    return readEvents(n);
}

RawFileReader::EventBuffer RawFileReader::readEventsByTimeIntervalFromEventIndex(uint64_t index, uint64_t dt) {
    if (!seekToEventIndex(index)) return emptyBuffer();
    return readEventsByTimeInterval(dt);
}

RawFileReader::EventBuffer RawFileReader::readEventsByTimeIntervalFromTimestamp(uint64_t t, uint64_t dt) {
    if (!seekToTimestamp(t)) return emptyBuffer();
    if (currentTimestamp_ - t < dt) return readEventsByTimeInterval(t + dt - currentTimestamp_);
    VLOG_WARN("Requested time range is not valid, return empty result.");
    return emptyBuffer();
}

bool RawFileReader::exportEventsToRaw(uint64_t startTs, uint64_t endTs, const std::string& outputPath) {
    if (!opened_) {
        VLOG_ERROR("Raw file is not open: %s", filePath_.c_str());
        return false;
    }
    if (startTs > endTs) {
        VLOG_ERROR("Start time must be less than or equal to end time.");
        return false;
    }
    if (sameFile(outputPath, filePath_) || sameFile(outputPath, indexPath_)) {
        VLOG_ERROR("Output file must be neither the raw file nor its index: %s", outputPath.c_str());
        return false;
    }

    // A stream and decoder of its own: the read position stays where it is.
    std::ifstream source(filePath_, std::ios::binary);
    if (!source) {
        VLOG_ERROR("Failed to open raw file: %s", filePath_.c_str());
        return false;
    }
    std::unique_ptr<Decoder> decoder = makeDecoder(fileInfo_);
    RawBodyCursor cursor(source, static_cast<EVT3Decoder&>(*decoder), bookmarks_, timeSeed_, false);
    // Where the events at or after t begin; the body's end when none follow.
    auto locate = [&](uint64_t t) {
        size_t index = 0;
        do {
            if (t > endTime_) return fileSize_;
            index = 0;
            if (t >= startTime_) getRawFileBookmark(t, index);
        } while (!bookmarkChecked(index));
        cursor.restore(index);
        uint64_t passed = 0;
        cursor.advanceToTimestamp(t, passed);
        return cursor.position();
    };
    const int64_t endPosition = locate(endTs);
    const int64_t startPosition = locate(startTs);
    if (startPosition >= endPosition) {
        VLOG_ERROR("There is no data in the interval.");
        return false;
    }
    if (endTs > endTime_) VLOG_WARN("No end timestamp found. Exporting until end of file.");
    if (startTs < startTime_) VLOG_WARN("No start timestamp found. Exporting from beginning of file.");
    VLOG_INFO("extract event start time: %llu, end time: %llu", static_cast<unsigned long long>(startTs),
              static_cast<unsigned long long>(endTs));

    // The new body opens with words that give a fresh decoder the state this
    // one has at the cut: time base, open row and vector base.
    const int64_t copyStart = startPosition;
    const uint64_t timeBase = cursor.timeBase();
    uint64_t headerStart = startTs;
    // One time-high word moves a fresh decoder forward by at most 2047 of its
    // units from the header's time; beyond that the header starts at the cut.
    if (timeBase < headerStart || (timeBase >> 12) - (headerStart >> 12) > 2047) headerStart = timeBase;
    // The header seeds the time base, so both time words always go out.
    std::vector<uint8_t> prefix;
    const EVT3Decoder& state = cursor.decoder();
    appendEvt3StateWords(timeBase, state.getDecodeStatus(),
                         state.getStateFlags() | EVT3Decoder::kTimeHighSeen | EVT3Decoder::kTimeLowSeen, prefix);

    // Staged beside the output and renamed onto it when complete; a FIFO or a
    // character device is written in place, and nothing else but a plain file
    // is ever replaced.
    StagedFile out(outputPath, StagedFile::Streams::WrittenInPlace);
    if (!out.isOpen()) {
        VLOG_ERROR("Failed to open output file: %s.", out.failure().c_str());
        return false;
    }
    EvFileInfo info = fileInfo_;
    info.startTimestamp = headerStart;
    const std::string header = exportHeader(info);
    if (!out.write(header.data(), header.size()) || !out.write(prefix.data(), prefix.size())) {
        VLOG_ERROR("Failed to write to output file: %s", out.failure().c_str());
        return false;
    }

    source.clear();
    source.seekg(copyStart);
    std::vector<char> chunk(kExportChunkBytes);
    for (int64_t left = endPosition - copyStart; left > 0;) {
        const auto size = static_cast<std::streamsize>(std::min<int64_t>(left, kExportChunkBytes));
        source.read(chunk.data(), size);
        if (source.gcount() != size) {
            VLOG_ERROR("Failed to read expected bytes from input file.");
            return false;
        }
        if (!out.write(chunk.data(), static_cast<size_t>(size))) {
            VLOG_ERROR("Failed to write to output file: %s", out.failure().c_str());
            return false;
        }
        left -= size;
    }
    const bool inPlace = out.inPlace();
    if (!out.commit()) {
        VLOG_ERROR("Failed to write to output file: %s", out.failure().c_str());
        return false;
    }
    // An index left from an earlier file at this path no longer fits it.
    const std::string staleIndex = indexPathFor(outputPath);
    std::error_code error;
    if (!inPlace && !sameFile(staleIndex, filePath_) && !sameFile(staleIndex, indexPath_)) {
        std::filesystem::remove(staleIndex, error);
    }
    return true;
}

uint32_t RawFileReader::registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback) {
    MutexLock lock(callbackMutex_);
    const uint32_t id = nextCallbackId_++;
    triggerCallbacks_[id] = std::move(callback);
    return id;
}

bool RawFileReader::unregisterTriggerInCallback(uint32_t id) {
    MutexLock lock(callbackMutex_);
    return triggerCallbacks_.erase(id) > 0;
}

void RawFileReader::deliverTrigger(const EventTriggerIn& trigger) {
    MutexLock lock(callbackMutex_);
    for (auto& [id, callback] : triggerCallbacks_) {
        if (callback) callback(trigger);
    }
}

bool RawFileReader::getDecodeStatistics(uint64_t& bytes, uint64_t& events) {
    bytes = bytesDecoded_;
    events = eventsDecoded_;
    bytesDecoded_ = 0;
    eventsDecoded_ = 0;
    return true;
}

bool RawFileReader::getFileMetadata(EvFileInfo& info) {
    info = fileInfo_;
    return true;
}

}  // namespace vantrel
