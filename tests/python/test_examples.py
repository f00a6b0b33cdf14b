"""The README's Python example program."""

import importlib.util
import subprocess
import sys
from pathlib import Path

import numpy as np

EXAMPLE = Path(__file__).resolve().parents[2] / "python" / "examples" / "event_count_image.py"


def load_example():
    spec = importlib.util.spec_from_file_location("event_count_image", EXAMPLE)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_counts_are_the_events_of_each_pixel(recordings):
    recording = recordings["rollover"]
    counts, total = load_example().count_events(recording.path)
    expected = np.zeros((720, 1280), np.int64)
    np.add.at(expected, (recording.events["y"], recording.events["x"]), 1)
    assert total == len(recording.events)
    np.testing.assert_array_equal(counts, expected)


def test_the_program_saves_the_picture(recordings, tmp_path):
    image = tmp_path / "counts.png"
    finished = subprocess.run(
        [sys.executable, str(EXAMPLE), str(recordings["gap"].path), str(image)],
        capture_output=True, text=True, check=True,
    )
    assert f"{len(recordings['gap'].events)} events" in finished.stdout
    import matplotlib.image

    pixels = matplotlib.image.imread(image)
    assert pixels.shape == (480, 800, 4)
    assert pixels[..., :3].std() > 0.05, "the picture is not blank"
