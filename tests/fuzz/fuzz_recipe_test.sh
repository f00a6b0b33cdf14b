#!/usr/bin/env bash
# Configures the fuzzing build as the README gives it, in a scratch directory,
# and checks that it defines every fuzz target of fuzz/.
# Usage: fuzz_recipe_test.sh SOURCE_DIR CLANG CLANGXX
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

CC=$2 CXX=$3 cmake -S "$source_dir" -B "$work" -G Ninja -DVANTREL_BUILD_FUZZ=ON \
  -DVANTREL_SANITIZE=address,undefined -DVANTREL_BUILD_TESTS=OFF -DVANTREL_BUILD_EXAMPLES=OFF \
  -DVANTREL_BUILD_BENCH=OFF -DVANTREL_BUILD_EMULATOR=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; echo "the fuzzing build does not configure"; exit 1; }

targets=$(cmake --build "$work" --target help)
for source in "$source_dir"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  grep -q "^$name:" <<<"$targets" || { echo "the fuzzing build has no target $name"; exit 1; }
done
echo "the fuzzing build defines every fuzz target"
