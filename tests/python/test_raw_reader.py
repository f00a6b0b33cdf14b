"""vantrel.RawReader: conversions, errors and lifetimes at the boundary, and
the same events as the C++ reader and as the encoder was given."""

import datetime
import os
import threading

import numpy as np
import pytest

import vantrel
from conftest import (
    copy_with_forged_index,
    lower_a_time_high_word,
    make_events,
    read_with_library,
    wrapping_events,
    write_recording,
)

FIXTURES = ["rollover", "gap", "one_timestamp"]


def concat_events(arrays):
    arrays = list(arrays)
    # Concatenating packs the fields; the record type puts them back in place.
    return np.concatenate(arrays).astype(vantrel.EVENT_DTYPE) if arrays else np.empty(0, vantrel.EVENT_DTYPE)


def assert_same_events(actual, expected):
    assert actual.dtype == vantrel.EVENT_DTYPE
    assert len(actual) == len(expected)
    for field in ("x", "y", "p", "t"):
        np.testing.assert_array_equal(actual[field], expected[field], err_msg=field)


def layout(dtype):
    return {name: (dtype.fields[name][0].str, dtype.fields[name][1]) for name in dtype.names}


def test_record_types_lay_out_the_library_structs():
    assert vantrel.EVENT_DTYPE.names == ("t", "x", "y", "p")
    assert vantrel.EVENT_DTYPE.itemsize == 16
    assert layout(vantrel.EVENT_DTYPE) == {"t": ("<i8", 0), "x": ("<u2", 8), "y": ("<u2", 10), "p": ("|u1", 12)}
    assert vantrel.TRIGGER_DTYPE.itemsize == 24
    assert layout(vantrel.TRIGGER_DTYPE) == {"p": ("<u2", 0), "t": ("<i8", 8), "id": ("<u2", 16)}


def test_events_read_save_and_load_back_with_their_type(recordings, tmp_path):
    with vantrel.RawReader(recordings[FIXTURES[0]].path) as reader:
        events = reader.read(1000)
    assert len(events) > 0
    saved = tmp_path / "events.npy"
    np.save(saved, events)
    loaded = np.load(saved)
    assert loaded.dtype == vantrel.EVENT_DTYPE
    assert_same_events(loaded, events)


@pytest.mark.parametrize("name", FIXTURES)
def test_full_read_matches_the_encoded_events_and_the_cpp_reader(recordings, name):
    recording = recordings[name]
    cpp_events, cpp_triggers = read_with_library(recording.path)
    with vantrel.RawReader(recording.path) as reader:
        events = reader.read(len(recording.events) + 10)
        triggers = reader.triggers
    assert_same_events(events, recording.events)
    assert_same_events(events, cpp_events)
    np.testing.assert_array_equal(triggers, recording.triggers)
    np.testing.assert_array_equal(triggers, cpp_triggers)


SLICINGS = [
    ("one_timestamp", "count", 1),
    ("one_timestamp", "time", 1),
    ("one_timestamp", "count", 1_000),
    ("rollover", "count", 319),
    ("rollover", "time", 997),
    ("rollover", "count", 100_000),
    ("rollover", "time", 10**12),
    ("gap", "count", 319),
    ("gap", "time", 10_000),
    ("gap", "time", 2_000_000),
]


@pytest.mark.parametrize("name, mode, size", SLICINGS)
def test_slices_add_up_to_the_recording_with_each_slice_exact(recordings, name, mode, size):
    recording = recordings[name]
    slices, trigger_slices = [], []
    with vantrel.RawReader(recording.path) as reader:
        iterator = reader.iter_count(size) if mode == "count" else reader.iter_time(size)
        origin = previous_end = reader.current_time
        for events in iterator:
            slices.append(events)
            trigger_slices.append(reader.triggers)
            if mode == "time":
                # A time slice holds exactly the events of its span on the grid
                # from the start; slices without events are stepped over, and
                # their triggers come with the next slice.
                end = reader.current_time
                begin = origin + (end - origin - 1) // size * size
                assert end == min(begin + size, reader.end_time)
                assert len(events) > 0 or len(reader.triggers) > 0
                assert np.all((events["t"] >= begin) & (events["t"] < end))
                assert np.all((reader.triggers["t"] >= previous_end) & (reader.triggers["t"] < end))
                previous_end = end
            else:
                assert len(events) == size or reader.current_index == reader.event_count
    assert_same_events(concat_events(slices), recording.events)
    np.testing.assert_array_equal(np.concatenate(trigger_slices), recording.triggers)


def test_header_and_time_range(recordings):
    recording = recordings["rollover"]
    with vantrel.RawReader(str(recording.path)) as reader:
        info = reader.info
        assert set(info) == {"start_timestamp", "width", "height", "serial_number", "date"}
        assert info["start_timestamp"] == recording.start_timestamp
        assert (info["width"], info["height"]) == (1280, 720) == (reader.width, reader.height)
        assert info["serial_number"] == "VTL-PY-ROLLOVER"
        assert isinstance(info["date"], datetime.datetime) and info["date"].tzinfo is not None
        assert info["date"] <= datetime.datetime.now(datetime.timezone.utc)
        assert reader.start_time <= int(recording.events["t"][0])
        assert int(recording.events["t"][-1]) < reader.end_time
        assert reader.event_count == len(recording.events)
        assert (reader.current_index, reader.end_reached) == (0, False)
        assert reader.path == recording.path


def test_header_date_is_exact_to_the_microsecond_and_an_export_keeps_it(recordings, tmp_path):
    source = recordings["gap"].path.read_bytes()
    date_line = next(line for line in source.split(b"\n") if line.startswith(b"% date "))
    dated = tmp_path / "dated.raw"
    dated.write_bytes(source.replace(date_line, b"% date 2024-07-15 14:30:00.682389", 1))
    recorded = datetime.datetime(2024, 7, 15, 14, 30, 0, 682389).astimezone()
    with vantrel.RawReader(dated) as reader:
        assert reader.info["date"] == recorded
        assert reader.info["date"].microsecond == 682389
        reader.export(reader.start_time, reader.end_time, tmp_path / "part.raw")
    with vantrel.RawReader(tmp_path / "part.raw") as part:
        assert part.info["date"] == recorded


@pytest.mark.parametrize("name", ["rollover", "gap"])
def test_seek_time_lands_on_the_first_event_at_or_after_it(recordings, name):
    recording = recordings[name]
    times = recording.events["t"]
    with vantrel.RawReader(recording.path) as reader:
        targets = [reader.start_time, int(times[len(times) // 3]), int(times[len(times) // 2]) + 1, reader.end_time]
        if name == "gap":
            targets.append(2_000_000)  # inside the quiet seconds
        for target in targets:
            reader.seek_time(target)
            first = int(np.searchsorted(times, target, side="left"))
            assert reader.current_index == first
            assert reader.current_time == target
            assert_same_events(reader.read(len(times)), recording.events[first:])


def test_seek_time_relative_counts_from_start_time_and_lands_where_the_absolute_time_does(recordings):
    recording = recordings["rollover"]
    times = recording.events["t"]
    with vantrel.RawReader(recording.path) as reader:
        start = reader.start_time
        assert start > 0
        reader.seek_time(0, relative=True)
        assert reader.current_index == 0
        assert reader.current_time == start
        assert_same_events(reader.read(5), recording.events[:5])
        for absolute in [int(times[len(times) // 3]), int(times[len(times) // 2]) + 1, reader.end_time]:
            reader.seek_time(absolute - start, relative=True)
            landed = (reader.current_index, reader.current_time)
            reader.seek_time(absolute)
            assert landed == (reader.current_index, reader.current_time)
            assert reader.current_index == int(np.searchsorted(times, absolute, side="left"))
        # Absolute times stay the default: 0 lies before this recording.
        with pytest.raises(ValueError, match="time 0 us lies outside the recording"):
            reader.seek_time(0)
        beyond = reader.end_time - start + 1
        for offset in [beyond, 2**64 - 1]:
            with pytest.raises(ValueError, match=f"time {offset} us after start_time lies outside the recording"):
                reader.seek_time(offset, relative=True)


def test_seek_index_lands_on_the_event_or_just_after_its_word(recordings):
    recording = recordings["gap"]
    with vantrel.RawReader(recording.path) as reader:
        for index in [0, 1, 777, 5_000, len(recording.events) - 1, len(recording.events)]:
            reader.seek_index(index)
            landed = reader.current_index
            # A vector group holds up to 32 events: the seek may land after it.
            assert index <= landed <= index + 32
            assert_same_events(reader.read(len(recording.events)), recording.events[landed:])


@pytest.mark.parametrize(
    "seek, target",
    [("seek_time", "past end"), ("seek_time", "before start"), ("seek_index", "past count")],
)
def test_seeking_outside_the_recording_raises_value_error(recordings, seek, target):
    with vantrel.RawReader(recordings["rollover"].path) as reader:
        value = {
            "past end": reader.end_time + 1,
            "before start": reader.start_time - 1,
            "past count": reader.event_count + 1,
        }[target]
        with pytest.raises(ValueError, match="lies outside the recording"):
            getattr(reader, seek)(value)


def test_export_writes_exactly_the_range_and_keeps_the_position(recordings, tmp_path):
    recording = recordings["rollover"]
    times = recording.events["t"]
    start = int(times[1_000])
    end = int(times[-2_000]) + 1
    with vantrel.RawReader(recording.path) as reader:
        reader.read(123)
        reader.export(start, end, tmp_path / "part.raw")
        assert reader.current_index == 123
        assert_same_events(reader.read(10), recording.events[123:133])
    expected = recording.events[(times >= start) & (times < end)]
    with vantrel.RawReader(tmp_path / "part.raw") as part:
        assert part.info["start_timestamp"] == start
        assert part.info["serial_number"] == recording.serial
        assert_same_events(part.read(len(expected) + 1), expected)


def test_export_relative_counts_from_start_time_and_writes_what_the_absolute_range_does(recordings, tmp_path):
    recording = recordings["rollover"]
    times = recording.events["t"]
    begin = int(times[1_000])
    end = int(times[-2_000]) + 1
    with vantrel.RawReader(recording.path) as reader:
        start = reader.start_time
        reader.export(begin, end, tmp_path / "absolute.raw")
        reader.export(begin - start, end - start, tmp_path / "relative.raw", relative=True)
        # An end too far for 64 bits after the start is past the recording's end.
        reader.export(begin - start, 2**64 - 1, tmp_path / "to_the_end.raw", relative=True)
    assert (tmp_path / "relative.raw").read_bytes() == (tmp_path / "absolute.raw").read_bytes()
    with vantrel.RawReader(tmp_path / "relative.raw") as part:
        expected = recording.events[(times >= begin) & (times < end)]
        assert_same_events(part.read(len(expected) + 1), expected)
    with vantrel.RawReader(tmp_path / "to_the_end.raw") as rest:
        expected = recording.events[times >= begin]
        assert_same_events(rest.read(len(expected) + 1), expected)


@pytest.mark.parametrize(
    "case, message",
    [
        ("inverted", "Start time must be less than or equal to end time."),
        ("onto itself", "neither the raw file nor its index"),
        ("no such folder", "Failed to open output file"),
    ],
)
def test_export_failures_raise_the_libraries_reason(recordings, tmp_path, case, message):
    recording = recordings["gap"]
    with vantrel.RawReader(recording.path) as reader:
        start, end = reader.start_time, reader.end_time
        arguments = {
            "inverted": (end - 10, start + 10, tmp_path / "inverted.raw"),
            "onto itself": (start, end, recording.path),
            "no such folder": (start, end, tmp_path / "missing" / "out.raw"),
        }[case]
        with pytest.raises(vantrel.Error, match=message):
            reader.export(*arguments)


def test_export_never_writes_through_links_planted_beside_its_output(recordings, tmp_path):
    recording = recordings["gap"]
    private = tmp_path / "private"
    private.mkdir()
    victim = private / "secret"
    victim.write_bytes(b"root only")
    victim.chmod(0o600)
    shared = tmp_path / "shared"
    shared.mkdir()
    # The names a staged export once had, and the output itself as a link.
    for pid in (os.getpid() - 1, os.getpid(), os.getpid() + 1):
        (shared / f"out.raw.tmp{pid}").symlink_to(victim)
    (shared / "link.raw").symlink_to(victim)
    with vantrel.RawReader(recording.path) as reader:
        reader.export(reader.start_time, reader.end_time + 1, shared / "out.raw")
        with pytest.raises(vantrel.Error, match="symbolic link to a regular file"):
            reader.export(reader.start_time, reader.end_time, shared / "link.raw")
    assert victim.read_bytes() == b"root only"
    assert sorted(p.name for p in private.iterdir()) == ["secret"]
    assert (shared / "out.raw").is_file() and not (shared / "out.raw").is_symlink()
    assert (shared / "link.raw").is_symlink()
    with vantrel.RawReader(shared / "out.raw") as part:
        assert part.event_count == len(recording.events)


def test_opening_failures_raise_the_matching_exceptions(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        vantrel.RawReader(tmp_path / "absent.raw")
    assert missing.value.filename == str(tmp_path / "absent.raw")

    text_file = tmp_path / "notes.txt"
    text_file.write_text("% evt 3.0\n")
    with pytest.raises(vantrel.Error, match="not a RAW file"):
        vantrel.RawReader(text_file)

    other_format = tmp_path / "other.raw"
    other_format.write_bytes(b"% evt 2.0\n% end\n" + bytes(64))
    with pytest.raises(vantrel.Error) as refused:
        vantrel.RawReader(other_format)
    assert str(refused.value) == f"{other_format}: RAW header names EVT 2.0; this reader reads EVT 3.0"

    bad_number = tmp_path / "bad_number.raw"
    bad_number.write_bytes(b"% evt 3.0\n% start_timestamp soon\n% end\n" + bytes(64))
    with pytest.raises(vantrel.Error, match="RAW header start_timestamp 'soon' is not a number"):
        vantrel.RawReader(bad_number)


# The reader's reason, word for word: the CLI and the viewers show the same.
@pytest.mark.parametrize(
    "contents, cause",
    [
        (b"", "not an event recording (no RAW header)"),
        (b"shopping list\nmilk\n", "not an event recording (no RAW header)"),
        (b"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", "not an event recording (no RAW header)"),
        (b"% evt 2.0\n% end\n", "RAW header names EVT 2.0; this reader reads EVT 3.0"),
        (b"% format EVT2;width=640;height=480\n% end\n", "RAW header names format EVT2; this reader reads EVT 3.0"),
        (b"% camera_integrator_name someone\n% end\n", "RAW header gives no sensor geometry (width=0, height=0)"),
    ],
    ids=["empty", "text", "png", "evt 2.0", "format EVT2", "no geometry"],
)
def test_a_file_that_is_not_a_recording_raises_the_readers_one_reason(tmp_path, caplog, contents, cause):
    path = tmp_path / "bad.raw"
    path.write_bytes(contents)
    with pytest.raises(vantrel.Error) as refused:
        vantrel.RawReader(path)
    assert str(refused.value) == f"{path}: {cause}"
    # Said once, by the exception, not again in the log.
    assert not [r for r in caplog.records if cause in r.getMessage()]
    assert not (tmp_path / "bad.vtlidx").exists()


def test_a_fifo_named_like_a_recording_is_refused_at_once(tmp_path):
    path = tmp_path / "pipe.raw"
    os.mkfifo(path)
    outcome = []

    def open_it():
        try:
            vantrel.RawReader(path).close()
            outcome.append("opened")
        except Exception as error:  # noqa: BLE001 - the outcome is checked below
            outcome.append(error)

    opener = threading.Thread(target=open_it, daemon=True)
    opener.start()
    opener.join(timeout=20)
    if opener.is_alive():
        # The open waits for a writer: be one, so that the thread ends.
        os.close(os.open(path, os.O_WRONLY | os.O_NONBLOCK))
        opener.join(timeout=20)
        pytest.fail("opening a FIFO blocked")
    assert len(outcome) == 1 and isinstance(outcome[0], vantrel.Error), outcome
    assert str(outcome[0]) == f"{path}: is a FIFO, not a regular file"


def test_a_start_timestamp_past_signed_64_bits_gives_the_bodys_own_times(tmp_path):
    rng = np.random.default_rng(9)
    events = make_events(rng, 1_000, 50_000, 2_000, 500)
    recording = write_recording(tmp_path / "top.raw", events)
    data = recording.path.read_bytes()
    recording.path.write_bytes(data.replace(b"% start_timestamp 0\n", b"% start_timestamp 9223372036854775808\n", 1))
    with vantrel.RawReader(recording.path) as reader:
        assert reader.info["start_timestamp"] == 2**63  # the header as written
        read = reader.read(reader.event_count + 1)
        start, end = reader.start_time, reader.end_time
    # A start that would take the times past 2**63 is not trusted: the body
    # keeps its own times, and start_time agrees with them.
    assert_same_events(read, events)
    assert start <= read["t"][0] and read["t"][-1] < end < 2**63


def with_geometry(recording, width, height):
    """The recording's header made to declare a smaller sensor."""
    data = recording.path.read_bytes()
    written = b"% geometry 1280x720\n"
    assert written in data
    recording.path.write_bytes(data.replace(written, b"%% geometry %dx%d\n" % (width, height), 1))
    return recording


def test_events_outside_the_headers_geometry_are_not_the_recordings(tmp_path):
    # Single pixels only: a vector group reaching past the edge is dropped
    # whole, as at the sensor's edge.
    rng = np.random.default_rng(11)
    events = make_events(rng, 1_000, 80_000, 4_000, 0)
    recording = with_geometry(write_recording(tmp_path / "small.raw", events), 640, 480)
    inside = events[(events["x"] < 640) & (events["y"] < 480)]
    assert 0 < len(inside) < len(events)
    with vantrel.RawReader(recording.path) as reader:
        assert (reader.width, reader.height) == (640, 480)
        assert reader.event_count == len(inside)
        assert_same_events(concat_events(reader.iter_count(700)), inside)
    cpp_events, _ = read_with_library(recording.path)
    assert_same_events(cpp_events, inside)


@pytest.mark.parametrize(
    "call",
    [
        lambda r: r.read("10"),
        lambda r: r.read(-1),
        lambda r: r.read(1.5),
        lambda r: r.read(None),
        lambda r: r.read_time(2**64),
        lambda r: r.seek_time("0"),
        lambda r: r.seek_index(-5),
        lambda r: r.export(0, 10, 42),
        lambda r: r.iter_time([1]),
    ],
)
def test_arguments_of_the_wrong_type_raise_type_error(recordings, call):
    with vantrel.RawReader(recordings["gap"].path) as reader:
        with pytest.raises(TypeError):
            call(reader)
        # The reader is untouched by the refused call.
        assert reader.current_index == 0


def test_constructor_refuses_what_is_not_a_path():
    for value in (42, None, ["a.raw"]):
        with pytest.raises(TypeError):
            vantrel.RawReader(value)


def test_a_recording_without_events_reads_nothing(tmp_path):
    path = tmp_path / "empty.raw"
    path.write_bytes(b"% evt 3.0\n% geometry 1280x720\n% end\n")
    with vantrel.RawReader(path) as reader:
        assert reader.event_count == 0
        assert len(reader.read(10)) == 0
        assert [len(a) for a in reader.iter_time(1000)] in ([], [0])


def test_zero_slices_are_refused(recordings):
    with vantrel.RawReader(recordings["gap"].path) as reader:
        for call in (lambda: reader.iter_time(0), lambda: reader.iter_count(0)):
            with pytest.raises(ValueError):
                call()
        assert len(reader.read(0)) == 0


def test_a_closed_reader_refuses_work_and_closes_once(recordings):
    reader = vantrel.RawReader(recordings["gap"].path)
    iterator = reader.iter_count(1000)
    first = next(iterator)
    reader.close()
    reader.close()
    assert reader.closed
    for call in (lambda: reader.read(1), lambda: reader.seek_time(0), lambda: reader.info, lambda: reader.triggers):
        with pytest.raises(ValueError, match="closed"):
            call()
    # An iterator of a closed reader raises as the reader does, and so does
    # asking a closed reader for one.
    with pytest.raises(ValueError, match="closed"):
        next(iterator)
    for make in (lambda: reader.iter_time(10), lambda: reader.iter_count(10)):
        with pytest.raises(ValueError, match="closed"):
            make()
    assert len(first) == 1000
    with vantrel.RawReader(recordings["gap"].path) as scoped:
        pass
    assert scoped.closed


def test_arrays_own_their_memory_without_a_copy(recordings):
    recording = recordings["gap"]
    with vantrel.RawReader(recording.path) as reader:
        first = reader.read(5_000)
        second = reader.read(5_000)
    # The vector's storage handed over whole: the array's base keeps it.
    assert type(first.base).__name__ == "PyCapsule"
    assert not np.shares_memory(first, second)
    first["x"] = 0
    del reader
    assert_same_events(second, recording.events[5_000:10_000])
    assert np.all(first["t"] == recording.events["t"][:5_000])


def test_threads_sharing_a_reader_take_turns(recordings):
    recording = recordings["rollover"]
    taken = []
    lock = threading.Lock()
    with vantrel.RawReader(recording.path) as reader:

        def drain():
            while True:
                events = reader.read(997)
                if len(events) == 0:
                    return
                with lock:
                    taken.append(events)

        threads = [threading.Thread(target=drain) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    merged = concat_events(taken)
    # Each event once: the slices are whole pieces of the stream.
    merged = merged[np.lexsort((merged["x"], merged["y"], merged["p"], merged["t"]))]
    expected = recording.events[np.lexsort((recording.events["x"], recording.events["y"],
                                            recording.events["p"], recording.events["t"]))]
    assert_same_events(merged, expected)


def test_help_explains_the_reader():
    text = vantrel.RawReader.__doc__
    assert "bookmark index" in text and "FileNotFoundError" in text
    assert "dt_us" in vantrel.RawReader.read_time.__doc__


def test_closing_while_other_threads_read_never_crashes(recordings):
    recording = recordings["rollover"]
    for _ in range(5):
        reader = vantrel.RawReader(recording.path)
        outcomes = []

        def read_until_closed():
            try:
                while len(reader.read(500)):
                    pass
                outcomes.append("end")
            except ValueError as error:
                outcomes.append(str(error))

        threads = [threading.Thread(target=read_until_closed) for _ in range(3)]
        for thread in threads:
            thread.start()
        reader.close()
        for thread in threads:
            thread.join()
        assert all(outcome in ("end", "the reader is closed") for outcome in outcomes) and len(outcomes) == 3


def test_iter_time_steps_over_a_long_span_without_events(tmp_path):
    # 3,000 groups of four events 20 s apart: 16.7 hours, 6 million slices
    # of 10 ms, of which 3,000 hold events.
    recording = write_recording(tmp_path / "wrapping.raw", wrapping_events(3_000))
    with vantrel.RawReader(recording.path) as reader:
        assert reader.end_time - reader.start_time > 16 * 3600 * 10**6
        slices = list(reader.iter_time(10_000))
        assert len(slices) == 3_000
        assert all(len(events) == 4 for events in slices)
        np.testing.assert_array_equal(np.concatenate(slices), recording.events)
        rows = reader.time_slices(10_000)
    assert rows.shape == (3_000, 4)
    np.testing.assert_array_equal(rows[:, 2], np.arange(0, 12_000, 4))
    np.testing.assert_array_equal(rows[:, 3], np.arange(4, 12_004, 4))


@pytest.mark.parametrize("size", [7, 100, 4_096, 100_000])
def test_time_slices_of_a_stepped_back_clock_hold_each_event_once(tmp_path, size):
    rng = np.random.default_rng(7)
    path = tmp_path / "stepped.raw"
    write_recording(path, make_stepped_events(rng), start_timestamp=0)
    lower_a_time_high_word(path)
    full, _ = read_with_library(path)
    assert np.any(np.diff(full["t"].astype(np.int64)) < 0), "the time steps back"
    with vantrel.RawReader(path) as reader:
        iterated = list(reader.iter_time(size))
        rows = reader.time_slices(size)
        by_index = []
        for start, end, first, last in rows.tolist():
            reader.seek_index(first)
            assert reader.current_index == first
            by_index.append(reader.read(last - first))
    np.testing.assert_array_equal(np.concatenate(iterated), full)
    np.testing.assert_array_equal(np.concatenate(by_index), full)
    assert rows[0, 2] == 0 and rows[-1, 3] == len(full)
    np.testing.assert_array_equal(rows[1:, 2], rows[:-1, 3])


def make_stepped_events(rng):
    from conftest import make_events

    return make_events(rng, 10_000, 60_000, 30_000, 1_000)


@pytest.mark.parametrize("index", ["built", "loaded"])
def test_loops_until_end_reached_end(recordings, index):
    recording = recordings["gap"]
    if index == "built":
        recording.path.with_suffix(".vtlidx").unlink(missing_ok=True)
    with vantrel.RawReader(recording.path) as reader:
        slices = []
        while not reader.end_reached:
            assert len(slices) < 100, "reading by count never reaches the end"
            slices.append(reader.read(1_000_000))
        assert_same_events(concat_events(slices), recording.events)
        assert reader.end_reached

        reader.seek_time(reader.start_time)
        assert not reader.end_reached
        assert_same_events(concat_events(reader.iter_time(10_000)), recording.events)
        assert reader.end_reached


@pytest.mark.parametrize("shift", [1000, -500])
@pytest.mark.parametrize("mode", ["count", "time"])
def test_a_forged_index_does_not_change_what_reads_deliver(recordings, tmp_path, shift, mode):
    recording = recordings["rollover"]
    path = copy_with_forged_index(recording.path, tmp_path, shift)
    with vantrel.RawReader(path) as reader:
        slices = reader.iter_count(7_000) if mode == "count" else reader.iter_time(3_000)
        if mode == "count":
            slices = list(slices)
        else:
            # iter_time asks for the end time, which checks every bookmark first.
            slices = []
            while not reader.end_reached:
                assert len(slices) < 1000
                slices.append(reader.read_time(3_000))
        assert_same_events(concat_events(slices), recording.events)
        assert reader.end_reached
        assert reader.event_count == len(recording.events)
        index = len(recording.events) * 3 // 4
        reader.seek_index(index)
        landed = reader.current_index
        assert index <= landed <= index + 32
        assert_same_events(reader.read(5), recording.events[landed : landed + 5])
