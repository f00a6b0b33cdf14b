"""Reading a RAW recording into NumPy arrays by 10 ms slices, against the C++
reader doing the same on the same file in the same run.

The recording and the C++ figure come from raw_file_reader_bench
(BM_ReadByTimeInterval): it writes a realistic 1 GiB recording (20 Mev/s) to
the temporary directory once (VANTREL_BENCH_RAW_MB changes the size) and
reads it by 10 ms slices. This script then reads the same file with
vantrel.RawReader.iter_time, round after round, alternating with the C++
benchmark so that both see the same machine.

    PYTHONPATH=build-release/python python3 bench/python/reader_bench.py \\
        --cpp-bench build-release/bench/raw_file_reader_bench
"""

import argparse
import json
import os
import statistics
import subprocess
import tempfile
import time

import vantrel


def recording_path():
    megabytes = int(os.environ.get("VANTREL_BENCH_RAW_MB", "1024"))
    return os.path.join(tempfile.gettempdir(), f"vantrel_bench_{megabytes}MB.raw")


def cpp_pass(cpp_bench):
    """Wall-clock and CPU seconds of one C++ pass (the benchmark also makes the
    recording on its first run)."""
    output = subprocess.run(
        [cpp_bench, "--benchmark_filter=BM_ReadByTimeInterval", "--benchmark_format=json"],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    (run,) = json.loads(output)["benchmarks"]
    assert run["time_unit"] == "ms"
    return run["real_time"] / 1e3, run["cpu_ms"] / 1e3


def python_pass(path, slice_us):
    """Wall-clock and CPU seconds (all threads) of one pass, and the events read."""
    with vantrel.RawReader(path) as reader:
        events = 0
        started, cpu_started = time.perf_counter(), time.process_time()
        for array in reader.iter_time(slice_us):
            events += len(array)
        elapsed, cpu = time.perf_counter() - started, time.process_time() - cpu_started
        assert events == reader.event_count
    return elapsed, cpu, events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp-bench", required=True, help="path of raw_file_reader_bench")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--slice-us", type=int, default=10_000)
    options = parser.parse_args()
    vantrel.set_log_level("ERROR")

    cpp, python = [], []
    for round_number in range(options.rounds):
        cpp.append(cpp_pass(options.cpp_bench))
        *timing, events = python_pass(recording_path(), options.slice_us)
        python.append(timing)
        print(f"round {round_number + 1}: {events} events; wall clock C++ {cpp[-1][0]:.2f} s, Python "
              f"{timing[0]:.2f} s; CPU (both threads) C++ {cpp[-1][1]:.2f} s, Python {timing[1]:.2f} s")

    def rate(seconds):
        return events / seconds / 1e6

    size = os.path.getsize(recording_path()) / 2**20
    print(f"{size:.0f} MiB recording, {events} events, by {options.slice_us} us slices; medians of "
          f"{options.rounds} rounds:")
    for column, name in ((0, "wall clock"), (1, "CPU time")):
        cpp_rate = statistics.median(rate(c[column]) for c in cpp)
        python_rate = statistics.median(rate(p[column]) for p in python)
        ratios = [c[column] / p[column] for c, p in zip(cpp, python)]
        print(f"  {name}: C++ reader {cpp_rate:.0f} Mev/s, vantrel.RawReader.iter_time {python_rate:.0f} Mev/s, "
              f"Python / C++ {statistics.median(ratios):.0%} (rounds: {', '.join(f'{r:.0%}' for r in ratios)})")

if __name__ == "__main__":
    main()
