#!/usr/bin/env bash
# Builds the streaming, USB and file-reader tests with ThreadSanitizer, then with
# AddressSanitizer and UndefinedBehaviorSanitizer, each in a build directory of
# its own, and runs them. Any sanitizer report fails the run. Both builds are
# clang ones, so the library's thread-safety findings are errors there.
# Usage: scripts/test-sanitizers.sh [thread|address]   (both when omitted)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

thread_labels='streaming|usb|reader'
# Under AddressSanitizer and UBSan only: damaged and killed recordings (label
# damage) and the single-threaded replays of the fuzz corpora (label fuzz).
address_labels="$thread_labels|damage|fuzz"
jobs=$(nproc)
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/sanitizers/tsan.supp"
export ASAN_OPTIONS="abort_on_error=1 detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
export UBSAN_OPTIONS="halt_on_error=1 print_stacktrace=1"

run() {
  local name=$1 sanitize=$2 labels=$3
  local build="$root/build-$name"
  echo "== $sanitize: configuring $build"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVANTREL_SANITIZE="$sanitize" \
    -DVANTREL_THREAD_SAFETY_ERRORS=ON \
    -DVANTREL_BUILD_EXAMPLES=OFF -DVANTREL_BUILD_BENCH=OFF >/dev/null
  # Only the programs of the labelled tests (and what they link) are built.
  # Their tests are named <program>.<Suite>.<Case> (or <program>.corpus), and
  # <program>_NOT_BUILT while the program is not built yet.
  local programs
  programs=$(cd "$build" && ctest -N -L "$labels" | awk '/Test +#/ {print $3}' |
    sed -e 's/\..*//' -e 's/_NOT_BUILT$//' | sort -u)
  # shellcheck disable=SC2086
  cmake --build "$build" -j"$jobs" --target $programs
  (cd "$build" && ctest -L "$labels" --output-on-failure -j"$jobs")
}

case "${1:-both}" in
  thread) run tsan thread "$thread_labels" ;;
  address) run asan address,undefined "$address_labels" ;;
  both) run tsan thread "$thread_labels"; run asan address,undefined "$address_labels" ;;
  *) echo "usage: $0 [thread|address]" >&2; exit 2 ;;
esac
