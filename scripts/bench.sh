#!/usr/bin/env bash
# Builds in release mode (build-release) and runs every benchmark.
# Usage: scripts/bench.sh [benchmark options, e.g. --benchmark_filter=Decode]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-release
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" "$build" -DCMAKE_BUILD_TYPE=Release -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_EXAMPLES=OFF
for program in "$build"/bench/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  echo "== $(basename "$program")"
  "$program" "$@"
done

# The Python package's benchmarks, when it was built (they time the C++ reader too).
if [ -d "$build/python/vantrel" ]; then
  python=$(sed -n 's/^VANTREL_PYTHON_EXECUTABLE:INTERNAL=//p' "$build/CMakeCache.txt")
  echo "== python: reader_bench.py"
  PYTHONPATH="$build/python" "$python" "$root/bench/python/reader_bench.py" --cpp-bench "$build/bench/raw_file_reader_bench"
  echo "== python: dask_bench.py"
  PYTHONPATH="$build/python" "$python" "$root/bench/python/dask_bench.py"
fi
