"""vantrel.dask on a cluster of two worker processes: the frame is the
recordings' events exactly, each slice exactly its time span."""

import numpy as np
import pandas as pd
import pytest

import vantrel
import vantrel.dask as vdask
from conftest import (
    TIME_BASE_WRAP,
    copy_with_forged_index,
    lower_a_time_high_word,
    make_events,
    make_triggers,
    wrapping_events,
    write_recording,
)

distributed = pytest.importorskip("distributed")

SLICE_US = 40_000

pytestmark = [
    # The threaded and synchronous schedulers are tested while the cluster's client exists.
    pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler:UserWarning"),
    pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning"),
]


@pytest.fixture(scope="module")
def three_recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("dask")
    rng = np.random.default_rng(2024)
    return [
        write_recording(folder / "a.raw", make_events(rng, 10_000, 400_000, 30_000, 3_000), start_timestamp=10_000),
        # Across the wrap of the time base, with triggers.
        write_recording(
            folder / "b.raw",
            make_events(rng, TIME_BASE_WRAP - 90_000, TIME_BASE_WRAP + 130_000, 20_000, 2_000),
            make_triggers(TIME_BASE_WRAP - 90_000, TIME_BASE_WRAP + 130_000, 1_000),
            start_timestamp=TIME_BASE_WRAP - 90_000,
        ),
        # A quiet half second in the middle: slices without events.
        write_recording(
            folder / "c.raw",
            np.concatenate([make_events(rng, 0, 50_000, 5_000, 100), make_events(rng, 550_000, 600_000, 5_000, 100)]),
        ),
    ]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(
        n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40
    ) as cluster, distributed.Client(cluster) as client:
        yield client


def full_read(path):
    with vantrel.RawReader(path) as reader:
        return reader.read(reader.event_count + 1)


def test_frame_equals_a_full_read_of_each_file(three_recordings, client):
    paths = [r.path for r in three_recordings]
    frame = vdask.read_raw(paths, slice_us=SLICE_US)
    assert list(frame.columns) == ["t", "x", "y", "p"]
    assert [str(t) for t in frame.dtypes] == ["int64", "uint16", "uint16", "uint8"]
    computed = client.compute(frame).result()
    expected = [full_read(p) for p in paths]
    for recording, events in zip(three_recordings, expected):
        np.testing.assert_array_equal(events, recording.events)
    merged = np.concatenate(expected)
    for field in ("x", "y", "p", "t"):
        np.testing.assert_array_equal(computed[field].to_numpy(), merged[field])
    # The index numbers each event within its recording.
    np.testing.assert_array_equal(computed.index.to_numpy(), np.concatenate([np.arange(len(e)) for e in expected]))


def test_each_partition_is_exactly_its_time_slice(three_recordings, client):
    paths = [r.path for r in three_recordings]
    slices = vdask.time_slices(paths, SLICE_US)
    frame = vdask.read_raw(paths, slice_us=SLICE_US)
    assert frame.npartitions == len(slices)
    parts = client.gather(client.compute(frame.to_delayed()))
    by_path = {str(r.path): r.events for r in three_recordings}
    for piece, part in zip(slices, parts):
        events = by_path[piece.path]
        expected = events[(events["t"] >= piece.start) & (events["t"] < piece.end)]
        assert len(expected) > 0, "only slices with events are planned"
        assert piece.end_event - piece.first_event == len(expected)
        np.testing.assert_array_equal(part["t"].to_numpy(), expected["t"])
        np.testing.assert_array_equal(part["x"].to_numpy(), expected["x"])
    # Slices lie on each recording's grid, in order; the quiet half second
    # is left out.
    gaps = 0
    for path in map(str, paths):
        own = [s for s in slices if s.path == path]
        with vantrel.RawReader(path) as reader:
            start, end = reader.start_time, reader.end_time
        assert own[0].start == start and own[-1].end == end
        assert all((s.start - start) % SLICE_US == 0 and s.end == min(s.start + SLICE_US, end) for s in own)
        assert all(a.end <= b.start and a.end_event == b.first_event for a, b in zip(own, own[1:]))
        gaps += sum(a.end < b.start for a, b in zip(own, own[1:]))
    assert gaps > 0, "the quiet half second has no slice"


@pytest.mark.parametrize("shift", [1000, -500])
def test_a_forged_index_does_not_change_the_frame(three_recordings, tmp_path, shift):
    recording = three_recordings[0]
    path = copy_with_forged_index(recording.path, tmp_path, shift)
    computed = vdask.read_raw(path, slice_us=SLICE_US).compute(scheduler="threads")
    np.testing.assert_array_equal(computed["t"].to_numpy(), recording.events["t"])
    np.testing.assert_array_equal(computed["x"].to_numpy(), recording.events["x"])
    np.testing.assert_array_equal(computed.index.to_numpy(), np.arange(len(recording.events)))


def test_the_threaded_scheduler_gives_the_same_frame(three_recordings):
    paths = [r.path for r in three_recordings]
    computed = vdask.read_raw(paths, slice_us=97_000).compute(scheduler="threads")
    expected = np.concatenate([r.events for r in three_recordings])
    np.testing.assert_array_equal(computed["t"].to_numpy(), expected["t"])
    np.testing.assert_array_equal(computed["y"].to_numpy(), expected["y"])


def test_event_rates_count_each_slice(three_recordings, client):
    paths = [r.path for r in three_recordings]
    rates = client.compute(vdask.event_rates(paths, slice_us=SLICE_US)).result()
    slices = vdask.time_slices(paths, SLICE_US)
    assert len(rates) == len(slices)
    by_path = {str(r.path): r.events for r in three_recordings}
    for row, piece in zip(rates.itertuples(), slices):
        events = by_path[piece.path]
        count = int(np.count_nonzero((events["t"] >= piece.start) & (events["t"] < piece.end)))
        assert (row.path, row.start, row.end, row.events) == (piece.path, piece.start, piece.end, count)
        assert row.rate == pytest.approx(count * 1e6 / (piece.end - piece.start))


@pytest.mark.parametrize("polarity", [None, 1])
def test_pixel_counts_sum_the_events_of_every_pixel(three_recordings, client, polarity):
    paths = [r.path for r in three_recordings]
    # Each slice sends a whole image back: a few large slices keep the test short.
    image = client.compute(vdask.pixel_counts(paths, slice_us=150_000, polarity=polarity)).result()
    expected = np.zeros((720, 1280), np.int64)
    for recording in three_recordings:
        events = recording.events if polarity is None else recording.events[recording.events["p"] == polarity]
        np.add.at(expected, (events["y"], events["x"]), 1)
    assert image.shape == (720, 1280)
    np.testing.assert_array_equal(image, expected)


def test_pixel_counts_of_a_recording_with_a_smaller_geometry_leave_out_the_events_beyond_it(tmp_path, client):
    # Single pixels only: a vector group reaching past the edge is dropped
    # whole, as at the sensor's edge.
    rng = np.random.default_rng(5)
    events = make_events(rng, 1_000, 200_000, 4_000, 0)
    path = tmp_path / "small.raw"
    write_recording(path, events)
    data = path.read_bytes()
    path.write_bytes(data.replace(b"% geometry 1280x720\n", b"% geometry 320x240\n", 1))
    inside = events[(events["x"] < 320) & (events["y"] < 240)]
    assert 0 < len(inside) < len(events)
    image = client.compute(vdask.pixel_counts([path], slice_us=100_000)).result()
    expected = np.zeros((240, 320), np.int64)
    np.add.at(expected, (inside["y"], inside["x"]), 1)
    np.testing.assert_array_equal(image, expected)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda paths: vdask.read_raw(paths, slice_us=0), ValueError),
        (lambda paths: vdask.read_raw(paths, slice_us=1.5), TypeError),
        (lambda paths: vdask.read_raw([], slice_us=10), ValueError),
        (lambda paths: vdask.read_raw(paths + ["/nonexistent/x.raw"], slice_us=10), FileNotFoundError),
        (lambda paths: vdask.pixel_counts(paths, polarity=2), ValueError),
    ],
)
def test_bad_arguments_are_refused_before_any_task_runs(three_recordings, call, error):
    with pytest.raises(error):
        call([str(r.path) for r in three_recordings])


def test_a_single_path_is_one_recording(three_recordings):
    recording = three_recordings[0]
    frame = vdask.read_raw(str(recording.path), slice_us=10**9)
    assert frame.npartitions == 1
    computed = frame.compute(scheduler="sync")
    assert isinstance(computed, pd.DataFrame)
    np.testing.assert_array_equal(computed["t"].to_numpy(), recording.events["t"])


@pytest.fixture(scope="module")
def damaged_recordings(tmp_path_factory):
    folder = tmp_path_factory.mktemp("damaged")
    rng = np.random.default_rng(99)
    stepped = write_recording(folder / "stepped.raw", make_events(rng, 10_000, 60_000, 30_000, 1_000))
    lower_a_time_high_word(stepped.path)
    wrapping = write_recording(folder / "wrapping.raw", wrapping_events(500))
    return stepped.path, wrapping.path


@pytest.mark.parametrize("slice_us", [7, 100, 40_000])
def test_a_stepped_back_clock_gives_each_event_once(damaged_recordings, client, slice_us):
    path = damaged_recordings[0]
    expected = full_read(path)
    assert np.any(np.diff(expected["t"].astype(np.int64)) < 0), "the time steps back"
    frame = vdask.read_raw(path, slice_us=slice_us)
    # Thousands of tiny slices: the threaded scheduler spares the cluster's overhead per task.
    computed = frame.compute(scheduler="threads") if slice_us < 100 else client.compute(frame).result()
    np.testing.assert_array_equal(computed.index.to_numpy(), np.arange(len(expected)))
    for field in ("x", "y", "p", "t"):
        np.testing.assert_array_equal(computed[field].to_numpy(), expected[field])
    rates = client.compute(vdask.event_rates(path, slice_us=slice_us)).result()
    assert rates["events"].sum() == len(expected)
    image = client.compute(vdask.pixel_counts(path, slice_us=max(slice_us, 10_000))).result()
    reference = np.zeros((720, 1280), np.int64)
    np.add.at(reference, (expected["y"], expected["x"]), 1)
    np.testing.assert_array_equal(image, reference)


def test_a_long_span_with_few_events_plans_a_task_per_slice_with_events(damaged_recordings):
    path = damaged_recordings[1]
    # 2.8 hours: a million slices of 10 ms, 500 with events.
    slices = vdask.time_slices(path, 10_000)
    assert len(slices) == 500
    frame = vdask.read_raw(path, slice_us=10_000)
    assert frame.npartitions == 500
    computed = frame.compute(scheduler="threads")
    expected = full_read(path)
    np.testing.assert_array_equal(computed["t"].to_numpy(), expected["t"])
    np.testing.assert_array_equal(computed.index.to_numpy(), np.arange(len(expected)))
