"""Fixtures of the Python package's tests: RAW recordings made with the
project's EVT 3.0 encoder from events the tests choose, and the library's C++
reader's view of a file, both through raw_fixture_tool; firmware images."""

import os
import struct
import subprocess
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import pytest

import vantrel

TOOL = os.environ.get("VANTREL_RAW_FIXTURE_TOOL")

# The sensor's 24-bit time base wraps every 2**24 us.
TIME_BASE_WRAP = 1 << 24


@dataclass
class Recording:
    path: Path
    events: np.ndarray  # what was encoded, in stream order
    triggers: np.ndarray
    start_timestamp: int
    serial: str


def _require_tool():
    if not TOOL:
        pytest.fail("VANTREL_RAW_FIXTURE_TOOL is not set: run the tests through CTest")


def write_recording(path, events, triggers=None, start_timestamp=0, serial="VTL-PY-FIXTURE"):
    """Encodes the events and triggers into a RAW file at `path`."""
    _require_tool()
    path = Path(path)
    events = np.ascontiguousarray(events, dtype=vantrel.EVENT_DTYPE)
    triggers = np.ascontiguousarray(
        triggers if triggers is not None else np.empty(0, vantrel.TRIGGER_DTYPE), dtype=vantrel.TRIGGER_DTYPE
    )
    events_file = path.with_name(path.name + ".events.bin")
    triggers_file = path.with_name(path.name + ".triggers.bin")
    events.tofile(events_file)
    triggers.tofile(triggers_file)
    subprocess.run(
        [TOOL, "encode", str(path), str(events_file), str(triggers_file), str(start_timestamp), serial], check=True
    )
    events_file.unlink()
    triggers_file.unlink()
    return Recording(path, events, triggers, start_timestamp, serial)


def read_with_library(path):
    """The events and triggers the C++ reader delivers for the whole file."""
    _require_tool()
    path = Path(path)
    events_file = path.with_name(path.name + ".cpp-events.bin")
    triggers_file = path.with_name(path.name + ".cpp-triggers.bin")
    subprocess.run([TOOL, "dump", str(path), str(events_file), str(triggers_file)], check=True)
    events = np.fromfile(events_file, dtype=vantrel.EVENT_DTYPE)
    triggers = np.fromfile(triggers_file, dtype=vantrel.TRIGGER_DTYPE)
    events_file.unlink()
    triggers_file.unlink()
    return events, triggers


def make_events(rng, begin, end, singles, bursts):
    """Events in [begin, end): isolated pixels, and bursts of neighbouring
    pixels of one row at one time and polarity (which the encoder writes as
    vector groups), in time order."""
    parts = []
    t = np.sort(rng.integers(begin, end, singles))
    single = np.empty(singles, vantrel.EVENT_DTYPE)
    single["t"] = t
    single["x"] = rng.integers(0, 1280, singles)
    single["y"] = rng.integers(0, 720, singles)
    single["p"] = rng.integers(0, 2, singles)
    parts.append(single)
    for start_t in np.sort(rng.integers(begin, end, bursts)):
        length = int(rng.integers(2, 60))
        x0 = int(rng.integers(0, 1280 - length))
        burst = np.empty(length, vantrel.EVENT_DTYPE)
        burst["t"] = start_t
        burst["x"] = np.arange(x0, x0 + length)
        burst["y"] = rng.integers(0, 720)
        burst["p"] = rng.integers(0, 2)
        parts.append(burst)
    events = np.concatenate(parts)
    # Stable: a burst keeps its columns in order.
    return events[np.argsort(events["t"], kind="stable")]


def make_triggers(begin, end, period, channels=(0,)):
    times = np.arange(begin, end, period)
    triggers = np.empty(len(times), vantrel.TRIGGER_DTYPE)
    triggers["t"] = times
    triggers["p"] = np.arange(len(times)) % 2
    triggers["id"] = np.array(channels)[np.arange(len(times)) % len(channels)]
    return triggers


def build_fx3_image(size):
    """A well-formed Cypress FX3 boot image of exactly `size` bytes (a multiple
    of 4, at least 28): 'CY', a control byte, image type 0xB0, one section of
    data words loaded into system RAM, the terminating record with the program
    entry, and the checksum (the sum of the data words modulo 2**32)."""
    words = (size - 28) // 4 + 1
    if size % 4 or words < 1:
        raise ValueError(f"no one-section FX3 image has {size} bytes")
    system_ram = 0x4000_0000
    data = (np.arange(words, dtype=np.uint32) * np.uint32(2_654_435_761) + np.uint32(12_345)).astype("<u4")
    checksum = int(data.sum(dtype=np.uint64)) & 0xFFFF_FFFF
    return (
        b"CY\x1c\xb0"
        + struct.pack("<II", words, system_ram)
        + data.tobytes()
        + struct.pack("<III", 0, system_ram, checksum)
    )


@pytest.fixture
def fx3_image():
    """Builds well-formed FX3 boot images of a given size."""
    return build_fx3_image


def _crc8(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def copy_with_forged_index(source, tmp_path, shift):
    """A copy of the recording at `source` whose index has its event counts
    shifted by `shift` from the middle bookmark on (see below); its path."""
    path = tmp_path / "forged.raw"
    path.write_bytes(source.read_bytes())
    with vantrel.RawReader(path):
        pass  # builds the index
    index_path = path.with_suffix(".vtlidx")
    index_path.write_bytes(shift_counts_from_the_middle(index_path.read_bytes(), shift))
    return path


def shift_counts_from_the_middle(index_bytes, shift):
    """The index with the event count of every bookmark from the middle one on
    moved by `shift` (its total line too) and a valid CRC."""
    text_end = index_bytes.index(0)
    count = int.from_bytes(index_bytes[text_end + 1 : text_end + 9], "little")
    records = bytearray(index_bytes[text_end + 1 : -1])
    counts = [int.from_bytes(records[8 + i * 60 + 56 : 8 + i * 60 + 60], "little") for i in range(count)]
    # Counts never go down: the interval before the first shifted one must
    # hold what is taken away.
    first = max(range(count // 2, count - 1), key=lambda i: (counts[i] - counts[i - 1] >= -shift, -i))
    shift = max(shift, counts[first - 1] - counts[first])
    assert shift != 0
    for i in range(first, count):
        counts[i] += shift
        records[8 + i * 60 + 56 : 8 + i * 60 + 60] = counts[i].to_bytes(4, "little")
    lines = index_bytes[:text_end].decode().split("\n")
    lines = [f"% total_events {counts[-1]}" if line.startswith("% total_events ") else line for line in lines]
    body = "\n".join(lines).encode() + bytes(records)
    return body + bytes([_crc8(body)])


@pytest.fixture(scope="session")
def recordings(tmp_path_factory):
    """The reader's fixtures, by name."""
    folder = tmp_path_factory.mktemp("recordings")
    rng = np.random.default_rng(14)
    made = {}

    # Across the wrap of the 24-bit time base, with triggers on four channels.
    begin = TIME_BASE_WRAP - 150_000
    made["rollover"] = write_recording(
        folder / "rollover.raw",
        make_events(rng, begin, TIME_BASE_WRAP + 250_000, 40_000, 4_000),
        make_triggers(begin + 17, TIME_BASE_WRAP + 250_000, 733, channels=(0, 1, 2, 3)),
        start_timestamp=begin,
        serial="VTL-PY-ROLLOVER",
    )

    # Dense rows (mostly vector groups), then three quiet seconds, then more.
    dense = make_events(rng, 1_000, 120_000, 2_000, 8_000)
    later = make_events(rng, 3_200_000, 3_260_000, 5_000, 500)
    made["gap"] = write_recording(
        folder / "gap.raw",
        np.concatenate([dense, later]),
        make_triggers(3_210_000, 3_250_000, 5_000),
        start_timestamp=0,
        serial="VTL-PY-GAP",
    )

    # Every event at one timestamp.
    same = np.empty(3_000, vantrel.EVENT_DTYPE)
    same["t"] = 5_000_000
    same["x"] = np.arange(3_000) % 1280
    same["y"] = np.arange(3_000) // 1280
    same["p"] = 1
    made["one_timestamp"] = write_recording(folder / "one_timestamp.raw", same, start_timestamp=5_000_000)
    return made


def lower_a_time_high_word(path):
    """Lowers the first time-high word past the middle of the body by one
    (4096 us back), as a bit flip leaves it: the events up to the next
    time-high word repeat earlier times. The file must hold no counter
    records, whose inner words could look like time words."""
    data = bytearray(Path(path).read_bytes())
    body = data.index(b"% end\n") + len(b"% end\n")
    words = np.frombuffer(bytes(data[body:]), dtype="<u2").copy()
    for i in range(len(words) // 2, len(words)):
        if words[i] >> 12 == 0x8 and words[i] & 0xFFF:
            words[i] -= 1
            data[body:] = words.tobytes()
            Path(path).write_bytes(bytes(data))
            return
    raise AssertionError("no time-high word to lower")


def wrapping_events(clusters, gap_us=20_000_000):
    """Four events every gap_us: a small file over a long span, whose 24-bit
    clock wraps between every two groups."""
    events = np.empty(clusters * 4, vantrel.EVENT_DTYPE)
    base = 1_000 + np.arange(clusters, dtype=np.int64) * gap_us
    events["t"] = np.repeat(base, 4) + np.tile(np.arange(4), clusters)
    events["x"] = np.arange(clusters * 4) % 1280
    events["y"] = np.repeat(np.arange(clusters) % 720, 4)
    events["p"] = np.arange(clusters * 4) % 2
    return events
