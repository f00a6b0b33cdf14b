"""RAW recordings as Dask collections, decoded in parallel on any scheduler.

A recording is cut into time slices [start, start + slice_us), ... on the
grid from its start time up to its end time, and the slices that hold events
become the tasks; time without events is left out, so the number of tasks
follows the data, not the time span. Each event belongs to one slice, chosen
by its position in the file: a slice is a range of event indexes, from the
first event at or after its start to the first event at or after its end.
The slices thus hold every event once, in file order, even where a damaged
recording's time steps back.

Each task opens the file itself and seeks to its first event through the
recording's bookmark index, so slices of one file and of many files decode
independently, on threads, processes or the workers of a dask.distributed
cluster on several machines (that see the files at the same paths). Only
paths, times and event indexes travel between processes.

The recordings are opened once here, when the collection is built, to plan
their slices (one read of each file, stepping over time without events);
that also builds each file's bookmark index on the first open, so that the
tasks only load it. A worker
thread keeps the last few recordings it read open for its next slices.
"""

import collections
import os
import threading
from dataclasses import dataclass
from typing import Iterable, List, Optional, Sequence, Union

import dask
import dask.array as da
import dask.dataframe as dd
import numpy as np
import pandas as pd

from ._vantrel import EVENT_DTYPE, RawReader

PathLike = Union[str, "os.PathLike[str]"]

__all__ = ["TimeSlice", "time_slices", "read_raw", "event_rates", "pixel_counts"]


@dataclass(frozen=True)
class TimeSlice:
    """The events of `path` that belong to the time slice [start, end)
    (microseconds): events [first_event, end_event) of the file, from the
    first at or after start up to the first at or after end. A slice made
    without the indexes finds them by seeking to start and end."""

    path: str
    start: int
    end: int
    first_event: Optional[int] = None
    end_event: Optional[int] = None


def _path_list(paths) -> List[str]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    result = [os.fspath(p) for p in paths]
    if not result:
        raise ValueError("no recordings given")
    return result


def _check_span(slice_us) -> int:
    if isinstance(slice_us, bool) or not isinstance(slice_us, (int, np.integer)):
        raise TypeError(f"slice_us must be an int, not {type(slice_us).__name__}")
    if slice_us <= 0:
        raise ValueError("slice_us must be at least 1")
    return int(slice_us)


def time_slices(paths: Union[PathLike, Iterable[PathLike]], slice_us: int) -> List[TimeSlice]:
    """The time slices of the recordings that hold events, file after file,
    in order: on the grid from each file's start time in steps of slice_us,
    the last one ending at the file's end time, each with the indexes of the
    events that belong to it."""
    span = _check_span(slice_us)
    slices = []
    for path in _path_list(paths):
        with RawReader(path) as reader:
            rows = reader.time_slices(span)
        slices.extend(TimeSlice(path, start, end, first, last) for start, end, first, last in rows.tolist())
    return slices


def _events_frame(events: np.ndarray, first_index: int) -> pd.DataFrame:
    return pd.DataFrame(
        {name: events[name] for name in ("t", "x", "y", "p")},
        index=pd.RangeIndex(first_index, first_index + len(events), name="event"),
    )


_META = _events_frame(np.empty(0, dtype=EVENT_DTYPE), 0)


# Open readers of this thread, most recently used last. A fresh reader sets
# up its buffers, which can cost more than reading a slice; the next slice of
# the same file on this thread seeks instead.
_open_readers = threading.local()
_KEPT_READERS = 4


def _reader_for(path: str) -> RawReader:
    status = os.stat(path)
    key = (path, status.st_ino, status.st_size, status.st_mtime_ns)  # a changed file opens afresh
    readers = getattr(_open_readers, "by_key", None)
    if readers is None:
        readers = _open_readers.by_key = collections.OrderedDict()
    reader = readers.pop(key, None)
    if reader is None:
        reader = RawReader(path)
        while len(readers) >= _KEPT_READERS:
            readers.popitem(last=False)[1].close()
    readers[key] = reader
    return reader


def _event_index_at(reader: RawReader, t: int) -> int:
    """Index of the first event at or after time t."""
    if t <= reader.start_time:
        return 0
    if t > reader.end_time:
        return reader.event_count
    reader.seek_time(t)
    return reader.current_index


def _event_range(reader: RawReader, piece: TimeSlice):
    if piece.first_event is not None and piece.end_event is not None:
        return piece.first_event, piece.end_event
    return _event_index_at(reader, piece.start), _event_index_at(reader, piece.end)


def _read_slice(piece: TimeSlice) -> pd.DataFrame:
    reader = _reader_for(piece.path)
    first, end = _event_range(reader, piece)
    if end <= first:
        return _events_frame(np.empty(0, dtype=EVENT_DTYPE), first)
    reader.seek_index(first)
    if reader.current_index != first:
        raise RuntimeError(f"{piece.path}: no word starts at event {first}; the slice does not fit the file")
    return _events_frame(reader.read(end - first), first)


def read_raw(paths: Union[PathLike, Iterable[PathLike]], slice_us: int = 100_000) -> dd.DataFrame:
    """The events of the recordings as a Dask DataFrame with columns t
    (int64, microseconds), x, y (uint16) and p (uint8), one partition per time
    slice that holds events (see time_slices), in file order. The index is
    each event's number within its recording (named "event").

    Together the partitions hold exactly the recordings' events, each once,
    in the order a full read gives them.
    """
    slices = time_slices(paths, slice_us)
    if not slices:
        return dd.from_pandas(_META, npartitions=1)
    return dd.from_map(_read_slice, slices, meta=_META, label="vantrel-read-raw", enforce_metadata=False)


def _slice_rates(path: str, starts: Sequence[int], ends: Sequence[int], counts: Sequence[int]) -> pd.DataFrame:
    starts = np.asarray(starts, dtype=np.int64)
    ends = np.asarray(ends, dtype=np.int64)
    counts = np.asarray(counts, dtype=np.int64)
    spans = np.maximum(ends - starts, 1)
    return pd.DataFrame(
        {
            "path": pd.Series([path] * len(starts), dtype=object),
            "start": starts,
            "end": ends,
            "events": counts,
            "rate": counts * 1e6 / spans,
        }
    )


_RATES_META = pd.DataFrame(
    {
        "path": pd.Series([], dtype=object),
        "start": pd.Series([], dtype=np.int64),
        "end": pd.Series([], dtype=np.int64),
        "events": pd.Series([], dtype=np.int64),
        "rate": pd.Series([], dtype=np.float64),
    }
)


def event_rates(paths: Union[PathLike, Iterable[PathLike]], slice_us: int = 100_000) -> dd.DataFrame:
    """Events per time slice: a Dask DataFrame with one row per slice that
    holds events (path, start, end, events, and rate in events per second),
    one partition per recording; slices without events have no row. The
    counts come from the slice plan."""
    by_file = {}
    for piece in time_slices(paths, slice_us):
        starts, ends, counts = by_file.setdefault(piece.path, ([], [], []))
        starts.append(piece.start)
        ends.append(piece.end)
        counts.append(piece.end_event - piece.first_event)
    if not by_file:
        return dd.from_pandas(_RATES_META, npartitions=1)
    parts = [dask.delayed(_slice_rates)(path, *columns) for path, columns in by_file.items()]
    return dd.from_delayed(parts, meta=_RATES_META, verify_meta=False)


def _count_pixels(piece: TimeSlice, width: int, height: int, polarity: Optional[int]) -> np.ndarray:
    events = _read_slice(piece)
    if polarity is not None:
        events = events[events["p"].to_numpy() == polarity]
    flat = events["y"].to_numpy().astype(np.int64) * width + events["x"].to_numpy()
    return np.bincount(flat, minlength=width * height).reshape(height, width)


def pixel_counts(
    paths: Union[PathLike, Iterable[PathLike]], slice_us: int = 100_000, polarity: Optional[int] = None
) -> da.Array:
    """Events per pixel over all the recordings: a Dask array of shape
    (height, width) and dtype int64, summed across the slices (each slice
    counted where it is decoded). `polarity` 0 or 1 counts only those events."""
    if polarity not in (None, 0, 1):
        raise ValueError("polarity must be None, 0 or 1")
    path_list = _path_list(paths)
    geometry = set()
    for path in path_list:
        with RawReader(path) as reader:
            geometry.add((reader.width, reader.height))
    if len(geometry) != 1:
        raise ValueError(f"the recordings differ in geometry: {sorted(geometry)}")
    width, height = geometry.pop()
    images = [
        da.from_delayed(
            dask.delayed(_count_pixels)(piece, width, height, polarity), shape=(height, width), dtype=np.int64
        )
        for piece in time_slices(path_list, slice_us)
    ]
    if not images:
        return da.zeros((height, width), dtype=np.int64)
    return da.stack(images).sum(axis=0)
