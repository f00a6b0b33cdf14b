"""Counts the events of each pixel of a RAW recording and saves the counts as
an image: the README's Python example, and the program that draws its picture
(docs/python_event_counts.png):

    build/tests/programs/raw_fixture_writer scene.raw realistic-mix 0 500000
    PYTHONPATH=build/python python3 python/examples/event_count_image.py scene.raw docs/python_event_counts.png
"""

import argparse

import matplotlib

matplotlib.use("Agg")  # no display needed
import matplotlib.pyplot as plt
import numpy as np

import vantrel


def count_events(path):
    """Events per pixel, as a (height, width) array, and the number of events."""
    with vantrel.RawReader(path) as reader:
        counts = np.zeros((reader.height, reader.width), dtype=np.int64)
        for events in reader.iter_time(10_000):  # 10 ms at a time
            pixels = events["y"].astype(np.int64) * reader.width + events["x"]
            counts += np.bincount(pixels, minlength=counts.size).reshape(counts.shape)
        return counts, reader.event_count


def main():
    parser = argparse.ArgumentParser(description="Events per pixel of a RAW recording, as an image.")
    parser.add_argument("recording")
    parser.add_argument("image")
    options = parser.parse_args()

    counts, total = count_events(options.recording)
    figure, axes = plt.subplots(figsize=(8, 4.8), dpi=100)
    shown = axes.imshow(np.log1p(counts), cmap="magma")
    axes.set_title(f"{total:,} events per pixel (log scale)")
    axes.set_xlabel("x")
    axes.set_ylabel("y")
    figure.colorbar(shown, ax=axes, label="log(1 + events)")
    figure.tight_layout()
    figure.savefig(options.image)
    print(f"{options.image}: {total} events, busiest pixel {counts.max()}")


if __name__ == "__main__":
    main()
