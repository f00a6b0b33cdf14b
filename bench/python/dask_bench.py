"""Decoding a set of RAW recordings with vantrel.dask on one worker process
and on two, one thread each: the speed-up of the second worker.

The recordings are four parts of the recording that raw_file_reader_bench
writes to the temporary directory (run it first; VANTREL_BENCH_RAW_MB sets
its size), exported once with RawReader.export. Each slice is read, turned
into a pandas frame on its worker, and only its length comes back.

    PYTHONPATH=build-release/python python3 bench/python/dask_bench.py
"""

import argparse
import os
import statistics
import tempfile
import time

import distributed

import vantrel
import vantrel.dask as vdask


def source_path():
    megabytes = int(os.environ.get("VANTREL_BENCH_RAW_MB", "1024"))
    return os.path.join(tempfile.gettempdir(), f"vantrel_bench_{megabytes}MB.raw")


def parts(count):
    """The source cut into `count` recordings of equal time spans (made once)."""
    source = source_path()
    if not os.path.exists(source):
        raise SystemExit(f"{source} is missing: run raw_file_reader_bench first")
    paths = [os.path.join(tempfile.gettempdir(), f"vantrel_dask_bench_{i}_of_{count}.raw") for i in range(count)]
    if all(os.path.exists(p) for p in paths):
        return paths
    with vantrel.RawReader(source) as reader:
        start, end = reader.start_time, reader.end_time
        step = (end - start) // count
        for i, path in enumerate(paths):
            reader.export(start + i * step, end if i == count - 1 else start + (i + 1) * step, path)
    for path in paths:
        vantrel.RawReader(path).close()  # builds the bookmark index outside the timing
    return paths


def decode_on(workers, paths, slice_us):
    with distributed.LocalCluster(
        n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None, silence_logs=40
    ) as cluster, distributed.Client(cluster) as client:
        # Workers import the package on their first task: not part of the timing.
        client.compute(vdask.read_raw(paths[:1], slice_us=slice_us).shape[0]).result()
        count = vdask.read_raw(paths, slice_us=slice_us).shape[0]
        started = time.perf_counter()
        events = int(client.compute(count).result())
        return time.perf_counter() - started, events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=4)
    parser.add_argument("--slice-us", type=int, default=100_000)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()
    paths = parts(options.files)
    size = sum(os.path.getsize(p) for p in paths) / 2**20

    one, two = [], []
    for round_number in range(options.rounds):
        seconds_one, events = decode_on(1, paths, options.slice_us)
        seconds_two, events_two = decode_on(2, paths, options.slice_us)
        assert events == events_two
        one.append(seconds_one)
        two.append(seconds_two)
        print(f"round {round_number + 1}: one worker {seconds_one:.2f} s, two workers {seconds_two:.2f} s, "
              f"speed-up {seconds_one / seconds_two:.2f}x")
    print(f"{options.files} recordings, {size:.0f} MiB, {events} events, slices of {options.slice_us} us; "
          f"medians of {options.rounds} rounds:")
    print(f"  one worker:  {statistics.median(one):.2f} s ({events / statistics.median(one) / 1e6:.0f} Mev/s)")
    print(f"  two workers: {statistics.median(two):.2f} s ({events / statistics.median(two) / 1e6:.0f} Mev/s)")
    print(f"  speed-up: {statistics.median(o / t for o, t in zip(one, two)):.2f}x")


if __name__ == "__main__":
    main()
