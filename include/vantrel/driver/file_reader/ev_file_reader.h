#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/define/types.h"

namespace vantrel {

// Plays back a recorded event file: pulls decoded pixel events by count or by
// time span, seeks by timestamp or event index, pushes external-trigger events
// to callbacks and exports time ranges to new files.
//
// Threads: one thread at a time reads, seeks and exports; trigger callbacks
// may be registered and unregistered from any thread. Trigger callbacks run on
// the reading thread, inside a read or seek, under the registry's lock, so
// they must not register or unregister callbacks of the same reader.
class EvFileReader {
public:
    using EventBuffer = std::shared_ptr<std::vector<Event2D>>;

    virtual ~EvFileReader() = default;

    // A reader for `path` when it ends in ".raw" (case-sensitive), not yet
    // opened; null for any other path. The file is not touched.
    static std::unique_ptr<EvFileReader> createFileReader(const std::string& path);

    // Opens the file, reads its header and loads (or builds) its seek index;
    // afterwards the reader stands at the first event. False, with the reason
    // logged and kept for openError(), when the file cannot be opened, its header is not an EVT 3.0
    // header or it has no data. Malformed header values throw (see
    // RawFileReader::readFileHeader).
    virtual bool open() = 0;
    // Why the last open() failed (returned false or threw), as one line that
    // names the file and the cause, e.g. "run.raw: no such file"; empty
    // before any open and after a successful one. Programs show this text.
    virtual std::string openError() const { return {}; }

    // Time range of the file in microseconds: the first event's time (or the
    // recording's start) and a time past the last event.
    virtual bool getStartTime(uint64_t& t) = 0;
    virtual bool getEndTime(uint64_t& t) = 0;
    virtual bool getEventCount(uint64_t& n) = 0;
    // True once the read position is past the end time, or once every event
    // has been read.
    virtual bool isEndReached() = 0;

    // The next event read is the first one of the file with a timestamp of at
    // least `t`. False (the position unchanged except for the current
    // timestamp, which moves just outside the file) when `t` lies outside
    // [start time, end time].
    virtual bool seekToTimestamp(uint64_t t) = 0;
    // The next event read is event `index` (0-based), or the first one after
    // the multi-word record holding it. False when `index` is beyond the count.
    virtual bool seekToEventIndex(uint64_t index) = 0;
    virtual uint64_t getCurrentTimestamp() = 0;
    virtual uint64_t getCurrentEventIndex() = 0;

    // Every read returns a non-null buffer. A successful read returns the
    // reader's own buffer, which the next read clears and refills: copy
    // events that must outlive it.
    //
    // Up to `n` events from the read position.
    virtual EventBuffer readEvents(uint64_t n) = 0;
    virtual EventBuffer readEventsFromTimestamp(uint64_t t, uint64_t n) = 0;
    virtual EventBuffer readEventsFromEventIndex(uint64_t index, uint64_t n) = 0;
    // The events of [current timestamp, current timestamp + dt): from the read
    // position up to the first event of the file at or after current
    // timestamp + dt, where a seek to that time lands. Consecutive reads thus
    // hold every event once, even where a damaged stream steps back in time.
    virtual EventBuffer readEventsByTimeInterval(uint64_t dt) = 0;
    // The events of [t, t + dt).
    virtual EventBuffer readEventsByTimeIntervalFromTimestamp(uint64_t t, uint64_t dt) = 0;
    virtual EventBuffer readEventsByTimeIntervalFromEventIndex(uint64_t index, uint64_t dt) = 0;

    // Writes the events of [startTs, endTs), clamped to the file, to a new
    // file at `outputPath`. False, with the reason logged and no file left
    // behind, for an inverted or empty range, an output path that is the file
    // itself or its index, or an I/O failure. The read position is unchanged.
    // The new file's header carries the file's date (the time of the export
    // when the file has none).
    virtual bool exportEventsToRaw(uint64_t startTs, uint64_t endTs, const std::string& outputPath) = 0;

    // Ids count from 0 and are never reused.
    virtual uint32_t registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback) = 0;
    // False when no callback has this id.
    virtual bool unregisterTriggerInCallback(uint32_t id) = 0;

    // Sensor geometry from the file's header.
    virtual uint16_t getWidth() const = 0;
    virtual uint16_t getHeight() const = 0;
    // Bytes and events decoded by reads since the last call; resets both.
    virtual bool getDecodeStatistics(uint64_t& bytes, uint64_t& events) = 0;
    virtual bool getFileMetadata(EvFileInfo& info) = 0;
};

}  // namespace vantrel
