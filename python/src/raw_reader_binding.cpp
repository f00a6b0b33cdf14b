// vantrel.RawReader: a RAW recording read into NumPy arrays.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "binding_support.h"
#include "bindings.h"
#include "event_arrays.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"
#include "vantrel/driver/file_reader/event_slice_planner.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::python {

namespace py = pybind11;

namespace {

// One opened reader. Every call into the library holds mutex_ (taken without
// the GIL), so Python threads sharing a reader take turns.
class PyRawReader {
    // Called under mutex_: close() may have run on another thread.
    void requireOpen() const {
        // reader_ is null after closeReader(), so every query and every read on a closed reader
        // raises ValueError.
        if (!reader_) throw py::value_error("the reader is closed");
    }

    // A quick question to the reader, with the GIL.
    template <typename Query>
    auto query(Query&& ask) {
        // Per the class comment, the GIL is released while mutex_ is taken, so this thread does
        // not hold the GIL while it waits for one that holds mutex_ in work(); ask then runs with
        // both held.
        auto lock = lockReleasingGil(mutex_);
        requireOpen();
        return ask(*reader_);
    }

    // Work on the reader without the GIL.
    template <typename Work>
    auto work(Work&& run) {
        // The lock is taken inside the GIL-free section, so no thread ever waits for mutex_ while
        // holding the GIL.
        return withoutGil([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            requireOpen();
            return run(*reader_);
        });
    }

public:
    explicit PyRawReader(const std::filesystem::path& path) : path_(path) {
        // Checked before the factory is asked, so a missing path is reported as a missing file and
        // not as an unreadable one.
        requireExistingFile(path);
        LibraryCall call;
        withoutGil([&] {
            reader_ = EvFileReader::createFileReader(path.string());
            // A null reader means the factory turned the path down.
            if (!reader_) {
                throw LibraryError("not a RAW file (the name must end in .raw): " + path.string());
            }
            // The reader's reason is the message, as the CLI and the viewers show it.
            bool opened = false;
            // std::bad_alloc passes through unchanged. Any other exception from open() fails the
            // call with the reader's openError(), or with the path and the exception's text when
            // openError() is empty.
            try {
                opened = reader_->open();
            } catch (const std::bad_alloc&) {
                throw;
            } catch (const std::exception& e) {
                call.failWith(reader_->openError().empty() ? path.string() + ": " + e.what() : reader_->openError());
            }
            // When open() returns false, the message is the reader's openError(), or "cannot open"
            // and the path when the reader gave none.
            if (!opened) {
                if (reader_->openError().empty()) call.fail("cannot open " + path.string());
                call.failWith(reader_->openError());
            }
            // Every trigger the decoder meets is appended to decodedTriggers_; settleTriggers and
            // forgetTriggers later split or clear it.
            reader_->registerTriggerInCallback([this](const EventTriggerIn& trigger) { decodedTriggers_.push_back(trigger); });
            // info_ is filled once, here; info() reads this copy and does not ask the reader
            // again.
            reader_->getFileMetadata(info_);
        });
    }

    ~PyRawReader() { closeReader(); }

    void close() { closeReader(); }
    // Reports the state without raising, unlike every other query.
    bool closed() {
        auto lock = lockReleasingGil(mutex_);
        return !reader_;
    }
    // ValueError, as every read, when the reader is closed.
    void requireOpenReader() {
        // A query that does nothing, run only for requireOpen() under the lock.
        query([](EvFileReader&) { return true; });
    }
    const std::filesystem::path& path() const { return path_; }

    py::dict info() {
        // Raises ValueError on a closed reader even though info_ stays cached.
        query([](EvFileReader&) { return true; });
        py::dict info;
        info["start_timestamp"] = info_.startTimestamp;
        info["width"] = info_.width;
        info["height"] = info_.height;
        info["serial_number"] = textToPython(info_.serialNumber);
        info["date"] = headerDate();
        return info;
    }

    // The getters' success flags are ignored, so a value the reader cannot give comes back as 0.
    uint64_t startTime() { return query([](EvFileReader& r) { uint64_t t = 0; r.getStartTime(t); return t; }); }
    uint64_t endTime() { return query([](EvFileReader& r) { uint64_t t = 0; r.getEndTime(t); return t; }); }
    uint64_t eventCount() { return query([](EvFileReader& r) { uint64_t n = 0; r.getEventCount(n); return n; }); }
    uint64_t currentTime() { return query([](EvFileReader& r) { return r.getCurrentTimestamp(); }); }
    uint64_t currentIndex() { return query([](EvFileReader& r) { return r.getCurrentEventIndex(); }); }
    bool endReached() { return query([](EvFileReader& r) { return r.isEndReached(); }); }
    uint16_t width() { return query([](EvFileReader& r) { return r.getWidth(); }); }
    uint16_t height() { return query([](EvFileReader& r) { return r.getHeight(); }); }

    py::array read(uint64_t count) {
        return readWith(
            [count](EvFileReader& r) {
                // Asking past a checked count would only add a warning: the
                // reader stops there anyway. An unchecked count bounds nothing.
                uint64_t total = 0;
                // For a reader that is not a RawFileReader, or whose count is unchecked, the count
                // is passed on unchanged. With 1000 checked events, position 990 and n 50,
                // readEvents(10) is called; at or past 1000 it is readEvents(0).
                auto* raw = dynamic_cast<RawFileReader*>(&r);
                if (raw && raw->getCheckedEventCount(total)) {
                    const uint64_t position = r.getCurrentEventIndex();
                    return r.readEvents(std::min(count, total > position ? total - position : 0));
                }
                return r.readEvents(count);
            },
            [](EvFileReader& r) { return r.isEndReached(); });
    }

    py::array readTime(uint64_t spanUs) {
        return readWith(
            [spanUs](EvFileReader& r) {
                // Asking past the end would only add a warning: the reader stops there anyway.
                uint64_t end = 0;
                r.getEndTime(end);
                const uint64_t current = r.getCurrentTimestamp();
                // Example: current 5000, end 5300 and dt_us 1000 read 300 us; at or after the end
                // time the read asks for 0.
                return r.readEventsByTimeInterval(current < end ? std::min(spanUs, end - current) : 0);
            },
                        [](EvFileReader& r) {
                            // Past the end time the read counts as the last, so settleTriggers
                            // hands out every trigger still waiting.
                            uint64_t end = 0;
                            r.getEndTime(end);
                            return r.isEndReached() || r.getCurrentTimestamp() >= end;
                        });
    }

    // The next slice of `spanUs` on the grid from the read time that holds
    // events: slices without events are stepped over in one read that
    // returns nothing. After the last event, the rest of the recording is
    // read in one go (it may hold triggers).
    py::array readNextTimeSlice(uint64_t spanUs) {
        return readWith(
            [spanUs](EvFileReader& r) {
                uint64_t end = 0;
                r.getEndTime(end);
                const uint64_t current = r.getCurrentTimestamp();
                uint64_t next = 0;
                // With no next event, everything up to the end time is read at once, so triggers
                // after the last event still come out.
                if (!rawReader(r).getNextEventTime(next)) return r.readEventsByTimeInterval(end - current);
                if (next >= current && next - current >= spanUs) {
                    // Whole empty slices are stepped over in one read whose events are thrown
                    // away. With current 0, dt 100 and the next event at 350, 300 us are skipped
                    // and the slice read is [300, 400). The triggers met while skipping stay in
                    // decodedTriggers_ and come with that slice. A next event behind current (time
                    // stepping back) skips nothing.
                    r.readEventsByTimeInterval((next - current) / spanUs * spanUs);
                }
                const uint64_t now = r.getCurrentTimestamp();
                // The last slice is cut at the end time.
                return r.readEventsByTimeInterval(std::min(spanUs, end - now));
            },
            [](EvFileReader& r) {
                uint64_t end = 0;
                r.getEndTime(end);
                return r.isEndReached() || r.getCurrentTimestamp() >= end;
            });
    }

    // The slices of `spanUs` from the start that hold events, as rows of
    // start, end, first event and end event (see EventSlicePlanner).
    py::array_t<int64_t> timeSlices(uint64_t spanUs) {
        // The whole plan runs in one GIL-free work() call, then seeks back to the start and clears
        // the triggers decoded on the way, so the read position ends at start_time wherever it was
        // before.
        std::vector<EventSlice> slices = work([&](EvFileReader& reader) {
            RawFileReader& raw = rawReader(reader);
            uint64_t start = 0;
            uint64_t end = 0;
            raw.getStartTime(start);
            raw.getEndTime(end);
            std::vector<EventSlice> planned;
            EventSlicePlanner planner(raw, start, end, spanUs);
            for (EventSlice slice; planner.next(slice);) planned.push_back(slice);
            raw.seekToTimestamp(start);
            forgetTriggers();
            return planned;
        });
        // One int64 row of four cells per slice; the uint64 fields are cast into it.
        py::array_t<int64_t> rows({static_cast<py::ssize_t>(slices.size()), py::ssize_t{4}});
        auto cells = rows.mutable_unchecked<2>();
        for (size_t i = 0; i < slices.size(); ++i) {
            const auto row = static_cast<py::ssize_t>(i);
            cells(row, 0) = static_cast<int64_t>(slices[i].start);
            cells(row, 1) = static_cast<int64_t>(slices[i].end);
            cells(row, 2) = static_cast<int64_t>(slices[i].firstEvent);
            cells(row, 3) = static_cast<int64_t>(slices[i].endEvent);
        }
        return rows;
    }

    void seekTime(uint64_t t, bool relative) {
        // Used only in the ValueError text.
        const std::string target = "time " + std::to_string(t) + (relative ? " us after start_time" : " us");
        uint64_t recordingTime = t;
        // An offset that overflows when added to start_time is refused before any seek.
        if (relative && !afterStart(t, recordingTime)) outsideTheRecording(target);
        // When relative is false, recordingTime is t unchanged.
        seekWith([recordingTime](EvFileReader& r) { return r.seekToTimestamp(recordingTime); }, target);
    }

    void seekIndex(uint64_t index) {
        seekWith([index](EvFileReader& r) { return r.seekToEventIndex(index); },
                 "event index " + std::to_string(index));
    }

    size_t triggerCount() {
        // Counts only the triggers of the last read; SliceIterator uses it to keep an empty last
        // slice that carries triggers.
        return query([this](EvFileReader&) { return readTriggers_.size(); });
    }

    py::array triggers() {
        // A copy is taken under the lock and given to NumPy as a new array, so the same triggers
        // come back until the next read or seek.
        return triggerArray(query([this](EvFileReader&) { return readTriggers_; }));
    }

    void exportRange(uint64_t start, uint64_t end, const std::filesystem::path& output, bool relative) {
        // Times too far after the start for 64 bits lie past the end, where
        // the export clamps them.
        if (relative && !afterStart(start, start)) start = std::numeric_limits<uint64_t>::max();
        if (relative && !afterStart(end, end)) end = std::numeric_limits<uint64_t>::max();
        LibraryCall call;
        const bool done =
            work([&](EvFileReader& reader) { return reader.exportEventsToRaw(start, end, output.string()); });
        // A false result from exportEventsToRaw fails the call, naming the output path.
        if (!done) call.fail("cannot export to " + output.string());
    }

private:
    // `offset` after start_time as one of the recording's timestamps; false
    // when that does not fit in 64 bits.
    bool afterStart(uint64_t offset, uint64_t& recordingTime) {
        // Takes mutex_ through its own query, so this must not be called from inside work().
        const uint64_t start = startTime();
        // Example: with start 10, any offset above UINT64_MAX - 10 would wrap, so it is refused.
        if (offset > std::numeric_limits<uint64_t>::max() - start) return false;
        recordingTime = start + offset;
        return true;
    }

    // The factory makes only RAW file readers.
    static RawFileReader& rawReader(EvFileReader& reader) { return dynamic_cast<RawFileReader&>(reader); }

    template <typename Seek>
    void seekWith(Seek&& seek, const std::string& target) {
        const bool done = work([&](EvFileReader& reader) {
            const bool found = seek(reader);
            // Triggers are cleared after every seek, whether or not it found its target.
            forgetTriggers();
            return found;
        });
        // Runs after work() has released mutex_: outsideTheRecording asks three more queries, and
        // std::mutex cannot be locked twice by the same thread.
        if (!done) outsideTheRecording(target);
    }

    [[noreturn]] void outsideTheRecording(const std::string& what) {
        // The message shows the recording's times and event count, each from a separate query.
        throw py::value_error(what + " lies outside the recording (times " + std::to_string(startTime()) + " to " +
                              std::to_string(endTime()) + " us, " + std::to_string(eventCount()) + " events)");
    }

    // Runs one read and hands its events to NumPy: the reader's result
    // vector is swapped for recycled storage, which the next read fills, so
    // no event is copied.
    template <typename Read, typename AtEnd>
    py::array readWith(Read&& readOnce, AtEnd&& atEnd) {
        // The reader's result vector is swapped with recycled storage. The reader keeps the
        // recycled capacity for its next read, and the events leave without a copy. Triggers are
        // settled while mutex_ is still held.
        std::vector<Event2D> events = work([&](EvFileReader& reader) {
            EvFileReader::EventBuffer buffer = readOnce(reader);
            std::vector<Event2D> taken = recycledEventStorage();
            buffer->swap(taken);
            settleTriggers(atEnd(reader));
            return taken;
        });
        // The array is made after the lock is released, with the GIL; it now owns the vector.
        return eventArray(std::move(events));
    }

    // The triggers of the last read: those decoded before the read position
    // (the reader may decode a little ahead), or all that are left once the
    // read reached the end. Called under mutex_.
    void settleTriggers(bool atEnd) {
        // stable_partition keeps file order in both groups. With position 500 and triggers decoded
        // at 480, 520 and 490, this read gets 480 and 490, and 520 waits for the next read.
        const uint64_t position = reader_->getCurrentTimestamp();
        auto later = atEnd ? decodedTriggers_.end()
                           : std::stable_partition(decodedTriggers_.begin(), decodedTriggers_.end(),
                                                   [position](const EventTriggerIn& t) { return t.t < position; });
        // Replaced, not appended to: each read's triggers replace the last read's.
        readTriggers_.assign(decodedTriggers_.begin(), later);
        decodedTriggers_.erase(decodedTriggers_.begin(), later);
    }

    // A seek decodes from a bookmark up to its target: what it met lies
    // before the new position. Called under mutex_.
    void forgetTriggers() {
        decodedTriggers_.clear();
        readTriggers_.clear();
    }

    py::object headerDate() const {
        const auto sinceEpoch = info_.date.time_since_epoch();
        // A zero time in the header means it has no date, reported as None.
        if (sinceEpoch.count() == 0) return py::none();
        // Whole seconds go to fromtimestamp in UTC and the remaining microseconds are added as a
        // timedelta; astimezone() with no argument turns the result into the local time zone.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch - seconds);
        py::module_ datetime = py::module_::import("datetime");
        py::object utc = datetime.attr("timezone").attr("utc");
        py::object moment = datetime.attr("datetime").attr("fromtimestamp")(seconds.count(), utc);
        moment = moment + datetime.attr("timedelta")(py::arg("microseconds") = micros.count());
        return moment.attr("astimezone")();
    }

    void closeReader() {
        // The GIL is released first, so waiting for mutex_ (held by a GIL-free read) and joining
        // the reader's thread never happen while holding it.
        py::gil_scoped_release released;
        std::unique_ptr<EvFileReader> reader;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The reader is moved out under the lock and destroyed after it, so other threads see
            // null at once and raise ValueError. A second close moves out a null pointer and does
            // nothing.
            reader = std::move(reader_);
        }
        // The reader's read-ahead thread is joined here.
        reader.reset();
    }

    std::filesystem::path path_;
    std::mutex mutex_;
    std::unique_ptr<EvFileReader> reader_;  // guarded by mutex_
    EvFileInfo info_;
    // Triggers the decoder delivered that no read has handed out yet, and
    // those of the last read. Guarded by mutex_.
    std::vector<EventTriggerIn> decodedTriggers_;
    std::vector<EventTriggerIn> readTriggers_;
};

// Iterates a reader in slices until the end of the recording.
class SliceIterator {
public:
    enum class Kind { Time, Count };

    SliceIterator(std::shared_ptr<PyRawReader> reader, Kind kind, uint64_t size)
        : reader_(std::move(reader)), kind_(kind), size_(size) {}

    py::array next() {
        // After the end, every further next() raises StopIteration again without touching the
        // reader.
        if (done_) throw py::stop_iteration();
        // Closed under an iterator: an error, not a quiet end of the recording.
        reader_->requireOpenReader();
        if (kind_ == Kind::Time) {
            // The end time lies past the last event: the slices lie in
            // [start, end), the last one cut at the end, which the reader
            // would otherwise warn about. Slices without events are left
            // out, except a last one that carries triggers.
            const uint64_t current = reader_->currentTime();
            const uint64_t end = reader_->endTime();
            // Iteration stops at the end time, before readNextTimeSlice is asked for a slice past
            // the end.
            if (reader_->endReached() || current >= end) {
                done_ = true;
                throw py::stop_iteration();
            }
            py::array events = reader_->readNextTimeSlice(size_);
            // An empty slice ends the iteration unless the last read handed out triggers; in that
            // case the empty array is returned so its triggers can be read.
            if (events.size() == 0 && reader_->triggerCount() == 0) {
                done_ = true;
                throw py::stop_iteration();
            }
            return events;
        }
        // Count mode stops at the first empty read.
        py::array events = reader_->read(size_);
        if (events.size() == 0) {
            done_ = true;
            throw py::stop_iteration();
        }
        return events;
    }

private:
    // Shared ownership keeps the reader alive for as long as the iterator exists, even when Python
    // holds no other reference to it.
    std::shared_ptr<PyRawReader> reader_;
    Kind kind_;
    uint64_t size_;
    bool done_ = false;
};

// Zero is refused: a time slice of 0 us would divide by zero in readNextTimeSlice.
uint64_t positive(uint64_t value, const char* name) {
    if (value == 0) throw py::value_error(std::string(name) + " must be at least 1");
    return value;
}

}  // namespace

void bindRawReader(py::module_& module) {
    // Its own iterator: __iter__ returns the object itself.
    py::class_<SliceIterator>(module, "_SliceIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &SliceIterator::next);

    // The shared_ptr holder lets iter_time and iter_count share ownership of the reader with their
    // iterators.
    py::class_<PyRawReader, std::shared_ptr<PyRawReader>>(module, "RawReader", R"doc(
A RAW recording, read into NumPy arrays of EVENT_DTYPE.

Opening reads the header and loads the recording's bookmark index from the
".vtlidx" file beside it, or builds it (and writes it) on the first open;
bookmarks make seeks by time or by event index start close to their target.
Use it as a context manager, or call close().

Times are the recording's own microseconds, as events carry them in `t`:
start_time, end_time, current_time, seek_time and export all count on that
clock, so seek_time(events["t"][k]) finds event k's time again. seek_time and
export take relative=True to count from start_time instead.

Reads go on from the read position: read(n) returns up to n events,
read_time(dt_us) the events of the next dt_us microseconds; iter_count and
iter_time slice the rest of the recording. Every array owns its memory.

Raises FileNotFoundError when the file does not exist, vantrel.Error when it
is not a RAW recording of EVT 3.0 events (the library's reason is the
message), TypeError for arguments of the wrong type.
)doc")
        .def(py::init<const std::filesystem::path&>(), py::arg("path"), "Opens the recording at `path` (str or os.PathLike).")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyRawReader& self, py::args) { self.close(); })
        .def("close", &PyRawReader::close, "Closes the file; further reads raise ValueError. Closing twice is harmless.")
        .def_property_readonly("closed", &PyRawReader::closed)
        .def_property_readonly("path", &PyRawReader::path, "The recording's path.")
        .def_property_readonly("info", &PyRawReader::info,
                               "The header as a dict: start_timestamp (us), width, height, serial_number and "
                               "date (an aware datetime, None when the header has none).")
        .def_property_readonly("width", &PyRawReader::width, "Sensor width in pixels, from the header.")
        .def_property_readonly("height", &PyRawReader::height, "Sensor height in pixels, from the header.")
        .def_property_readonly("start_time", &PyRawReader::startTime,
                               "Time of the recording's start in microseconds: the first event's or the header's.")
        .def_property_readonly("end_time", &PyRawReader::endTime,
                               "A time in microseconds just past the last event. Like event_count, it rests on "
                               "bookmarks checked against the recording: the first time either is asked of a loaded "
                               "index that no read has gone through, the rest of the recording is decoded once.")
        .def_property_readonly("event_count", &PyRawReader::eventCount, "Number of pixel events in the recording.")
        .def_property_readonly("current_time", &PyRawReader::currentTime,
                               "Time of the read position in microseconds.")
        .def_property_readonly("current_index", &PyRawReader::currentIndex,
                               "Index of the next event a read returns (events before the read position).")
        .def_property_readonly("end_reached", &PyRawReader::endReached,
                               "True once the read position is past the end time or every event has been read.")
        .def("read", &PyRawReader::read, py::arg("n"),
             "Up to `n` events from the read position (fewer at the end, none past it).")
        .def("read_time", &PyRawReader::readTime, py::arg("dt_us"),
             "The events of the next `dt_us` microseconds, [current_time, current_time + dt_us): from the read "
             "position up to the first event at or after its end, where seek_time would land, so consecutive "
             "reads hold every event once even where the recording's time steps back.")
        .def("seek_time", &PyRawReader::seekTime, py::arg("t"), py::arg("relative") = false,
             "Moves the read position to the first event at or after time `t`: t in the recording's microseconds "
             "(as events' t); relative=True counts from start_time (seek_time(0, relative=True) goes to the first "
             "event). ValueError when the time lies outside [start_time, end_time].")
        .def("seek_index", &PyRawReader::seekIndex, py::arg("i"),
             "Moves the read position to event `i`, or just after the multi-event word that holds it "
             "(current_index tells which). ValueError when `i` exceeds event_count.")
        .def(
            "iter_time",
            [](std::shared_ptr<PyRawReader> self, uint64_t dt) {
                // Checked here, so a closed reader fails when the iterator is asked for, not at
                // its first next().
                self->requireOpenReader();
                return SliceIterator(std::move(self), SliceIterator::Kind::Time, positive(dt, "dt_us"));
            },
            py::arg("dt_us"),
            "Iterator over the slices of `dt_us` microseconds, on the grid from the read position to the end, "
            "that hold events: slices without events are stepped over (current_time tells where a slice ends; "
            "triggers of skipped time come with the next slice). Every event comes once, in file order. "
            "ValueError once the reader is closed.")
        .def(
            "iter_count",
            [](std::shared_ptr<PyRawReader> self, uint64_t n) {
                // Same check as iter_time: a closed reader raises ValueError before any iterator
                // is made.
                self->requireOpenReader();
                return SliceIterator(std::move(self), SliceIterator::Kind::Count, positive(n, "n"));
            },
            py::arg("n"),
            "Iterator over arrays of `n` events each (the last may be shorter) to the end. ValueError once the "
            "reader is closed.")
        .def("time_slices", &PyRawReader::timeSlices, py::arg("dt_us"),
             "The slices of `dt_us` microseconds on the grid from start_time that hold events, as an int64 array "
             "of rows (start, end, first_event, end_event), start and end in the recording's microseconds (as "
             "events' t): events [first_event, end_event) belong to the slice [start, end), chosen by their "
             "position in the file, so the slices hold every event once even where the time steps back. Planned "
             "in one read of the recording that steps over time without events; leaves the read position at the "
             "start.")
        .def_property_readonly("triggers", &PyRawReader::triggers,
                               "The external-trigger events of the last read, as an array of TRIGGER_DTYPE: those "
                               "before its read position (all that remain at the end). A seek clears them.")
        .def("export", &PyRawReader::exportRange, py::arg("start"), py::arg("end"), py::arg("path"),
             py::arg("relative") = false,
             "Writes the events of [start, end), clamped to the recording, to a new RAW file at `path`: start and "
             "end in the recording's microseconds (as events' t); relative=True counts both from start_time. The "
             "read position does not move. vantrel.Error (with the library's reason) for an "
             "inverted or empty range, an output that is the recording or its index, or an I/O failure.");
}

}  // namespace vantrel::python
