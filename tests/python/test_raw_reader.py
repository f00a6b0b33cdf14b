"""vantrel.RawReader: conversions, errors and lifetimes at the boundary, and
the same events as the C++ reader and as the encoder was given."""

import datetime
import threading

import numpy as np
import pytest

import vantrel
from conftest import read_with_library, shift_counts_from_the_middle, write_recording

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
    assert vantrel.EVENT_DTYPE.names == ("x", "y", "p", "t")
    assert vantrel.EVENT_DTYPE.itemsize == 16
    assert layout(vantrel.EVENT_DTYPE) == {"t": ("<i8", 0), "x": ("<u2", 8), "y": ("<u2", 10), "p": ("|u1", 12)}
    assert vantrel.TRIGGER_DTYPE.itemsize == 24
    assert layout(vantrel.TRIGGER_DTYPE) == {"p": ("<u2", 0), "t": ("<i8", 8), "id": ("<u2", 16)}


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
        begin = reader.current_time
        for events in iterator:
            slices.append(events)
            trigger_slices.append(reader.triggers)
            if mode == "time":
                # A time slice holds exactly the events and triggers of its span.
                assert np.all((events["t"] >= begin) & (events["t"] < begin + size))
                assert np.all((reader.triggers["t"] >= begin) & (reader.triggers["t"] < begin + size))
                begin += size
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
    with pytest.raises(vantrel.Error, match=r"Detected non-EVT3 input file \(evt version: 2.0\)"):
        vantrel.RawReader(other_format)

    bad_number = tmp_path / "bad_number.raw"
    bad_number.write_bytes(b"% evt 3.0\n% start_timestamp soon\n% end\n" + bytes(64))
    with pytest.raises(vantrel.Error):
        vantrel.RawReader(bad_number)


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
    assert list(iterator) == []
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
    path = tmp_path / "forged.raw"
    path.write_bytes(recording.path.read_bytes())
    with vantrel.RawReader(path):
        pass  # builds the index
    index_path = path.with_suffix(".vtlidx")
    index_path.write_bytes(shift_counts_from_the_middle(index_path.read_bytes(), shift))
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
