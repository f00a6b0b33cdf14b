#!/usr/bin/env bash
# Clang's thread-safety analysis sees the library's lock types: code that
# touches a guarded member without its mutex, writes it under a reader's
# share, calls a function that needs the lock without it, or keeps using a
# member after unlocking does not compile with -Werror=thread-safety, and the
# same code with the locks in place does.
# Usage: thread_safety_analysis_test.sh CLANGXX INCLUDE_DIR
set -euo pipefail
clang=$1
include=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each case is the body of a member function of S, which gives it a guarded
# member of each lock type. Code the analysis must accept is compiled in one
# go; each fault on its own, since each must be refused.
source_with() {
  cat <<CODE
#include <condition_variable>
#include "vantrel/base/utils/mutex.h"
struct S {
    vantrel::Mutex mutex;
    vantrel::SharedMutex shared;
    std::condition_variable condition;
    int value VANTREL_GUARDED_BY(mutex) = 0;
    int sharedValue VANTREL_GUARDED_BY(shared) = 0;
    void locked() VANTREL_REQUIRES(mutex) { ++value; }
CODE
  local i=0
  for body in "$@"; do
    i=$((i + 1))
    echo "    int f$i() { $body }"
  done
  echo "};"
}

analyse() {
  "$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I"$include" "$work/case.cpp" \
    >"$work/out.txt" 2>&1
}

failed=0
accepted=(
  'vantrel::MutexLock lock(mutex); return ++value;'
  'vantrel::MutexLock lock(mutex); lock.unlock(); lock.lock(); return value;'
  'vantrel::MutexLock lock(mutex); condition.wait(lock.native(), [this]() VANTREL_REQUIRES(mutex) { return value > 0; }); return value;'
  'vantrel::ReaderLock lock(shared); return sharedValue;'
  'vantrel::WriterLock lock(shared); return ++sharedValue;'
  'vantrel::MutexLock lock(mutex); locked(); return 0;'
)
source_with "${accepted[@]}" >"$work/case.cpp"
if analyse; then
  echo "ok: correct locking is accepted"
else
  echo "FAIL: correct locking is refused"
  cat "$work/out.txt"
  failed=1
fi

refused() {
  local name=$1 body=$2
  source_with "$body" >"$work/case.cpp"
  if analyse; then
    echo "FAIL: $name: accepted"
    failed=1
  elif grep -q 'Werror,-Wthread-safety' "$work/out.txt"; then
    echo "ok: $name: refused"
  else
    echo "FAIL: $name: refused for another reason"
    cat "$work/out.txt"
    failed=1
  fi
}

refused "read without the lock" 'return value;'
refused "write without the lock" 'value = 1; return 0;'
refused "write after unlock" 'vantrel::MutexLock lock(mutex); lock.unlock(); value = 1; return 0;'
refused "predicate that does not say it holds the lock" \
  'vantrel::MutexLock lock(mutex); condition.wait(lock.native(), [this] { return value > 0; }); return 0;'
refused "write under a reader's share" 'vantrel::ReaderLock lock(shared); sharedValue = 1; return 0;'
refused "call a locked function without the lock" 'locked(); return 0;'
refused "lock taken twice" 'vantrel::MutexLock a(mutex); vantrel::MutexLock b(mutex); return 0;'
exit "$failed"
