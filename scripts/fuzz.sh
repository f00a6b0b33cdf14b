#!/usr/bin/env bash
# Builds every libFuzzer target of fuzz/ with AddressSanitizer and
# UndefinedBehaviorSanitizer (library included) and runs each for MINUTES of
# wall time at the lowest priority, JOBS targets at a time. Each target starts
# from its seed inputs in fuzz/corpus/<name> (the target's name without the
# _fuzz or _fuzzer ending) and keeps what it finds in build-fuzz/corpus/<name>;
# a failing input lands in build-fuzz/artifacts/<target>/. Prints one line per
# target: executions, wall and CPU seconds received, coverage, failing inputs.
# Usage: scripts/fuzz.sh MINUTES [JOBS [TARGET...]]   (JOBS defaults to 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:?usage: scripts/fuzz.sh MINUTES [JOBS [TARGET...]]}
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
build="$root/build-fuzz"

"$root/scripts/install-deps.sh"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_BUILD_FUZZ=ON -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_TESTS=OFF \
  -DVANTREL_BUILD_EXAMPLES=OFF -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_EMULATOR=OFF >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/fuzz/*.cpp; do targets+=("$(basename "$source" .cpp)"); done
fi
cmake --build "$build" --target "${targets[@]}"

export ASAN_OPTIONS="abort_on_error=1 detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

# One target: fuzz, then summarise its log. A crash ends the run early; the
# summary says so and the script's status is then 1.
fuzz_one() {
  local target=$1
  local name=${target%_fuzzer}
  name=${name%_fuzz}
  local corpus="$build/corpus/$name" artifacts="$build/artifacts/$target" log="$build/logs/$target.log"
  local seeds=()
  [ -d "$root/fuzz/corpus/$name" ] && seeds=("$root/fuzz/corpus/$name")
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local status=0
  # %e wall, %U user and %S system seconds of the fuzzer process. libFuzzer's
  # time-out per input is wall time: at the lowest priority on a shared
  # machine an input can wait minutes for a core, so only a real hang (ten
  # minutes on one input) counts.
  /usr/bin/time -f "time: %e %U %S" -o "$log.time" \
    nice -n 19 "$build/fuzz/$target" -max_total_time=$((minutes * 60)) -timeout=600 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  local execs cov wall cpu crashes
  # A failing run prints its final statistics twice.
  execs=$(awk '/stat::number_of_executed_units/ {n = $2} END {print n}' "$log")
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  read -r wall cpu < <(awk '/^time:/ {print $2, $3 + $4}' "$log.time")
  # libFuzzer names what it keeps crash-, leak-, timeout- or oom-; slow-unit-
  # files are only inputs slower than 10 s, which a starved run produces.
  crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
    wc -l)
  printf '%-28s executions %-10s wall %6.0f s  cpu %6.0f s  coverage %-6s crashes %s\n' \
    "$target" "${execs:-?}" "$wall" "$cpu" "${cov:-?}" "$crashes"
  [ "$status" -eq 0 ] || { echo "  $target ended with status $status; see $log"; return 1; }
}

failed=0
running=0
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
