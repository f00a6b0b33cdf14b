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

# Each case is the body of S::f(); the struct gives it a guarded member of
# each lock type.
check() {
  local expect=$1 name=$2 body=$3
  cat >"$work/case.cpp" <<CODE
#include <condition_variable>
#include "vantrel/base/utils/mutex.h"
struct S {
    vantrel::Mutex mutex;
    vantrel::SharedMutex shared;
    std::condition_variable condition;
    int value VANTREL_GUARDED_BY(mutex) = 0;
    int sharedValue VANTREL_GUARDED_BY(shared) = 0;
    void locked() VANTREL_REQUIRES(mutex) { ++value; }
    int f();
};
int S::f() {
    $body
}
CODE
  if "$clang" -std=c++20 -fsyntax-only -Wthread-safety -Werror=thread-safety -I"$include" "$work/case.cpp" \
    >"$work/out.txt" 2>&1; then
    result=accepted
  elif grep -q 'Werror,-Wthread-safety' "$work/out.txt"; then
    result=refused
  else
    result="refused for another reason"
  fi
  if [ "$result" != "$expect" ]; then
    echo "FAIL: $name: $result, expected $expect"
    cat "$work/out.txt"
    failed=1
  else
    echo "ok: $name ($result)"
  fi
}

failed=0
check accepted "write under the lock" 'vantrel::MutexLock lock(mutex); return ++value;'
check accepted "relock after unlock" 'vantrel::MutexLock lock(mutex); lock.unlock(); lock.lock(); return value;'
check accepted "wait with a predicate that holds the lock" \
  'vantrel::MutexLock lock(mutex); condition.wait(lock.native(), [this]() VANTREL_REQUIRES(mutex) { return value > 0; }); return value;'
check accepted "read under a reader's share" 'vantrel::ReaderLock lock(shared); return sharedValue;'
check accepted "write under the writer lock" 'vantrel::WriterLock lock(shared); return ++sharedValue;'
check accepted "call a locked function under the lock" 'vantrel::MutexLock lock(mutex); locked(); return 0;'
check refused "read without the lock" 'return value;'
check refused "write without the lock" 'value = 1; return 0;'
check refused "write after unlock" 'vantrel::MutexLock lock(mutex); lock.unlock(); value = 1; return 0;'
check refused "predicate that does not say it holds the lock" \
  'vantrel::MutexLock lock(mutex); condition.wait(lock.native(), [this] { return value > 0; }); return 0;'
check refused "write under a reader's share" 'vantrel::ReaderLock lock(shared); sharedValue = 1; return 0;'
check refused "call a locked function without the lock" 'locked(); return 0;'
check refused "lock taken twice" 'vantrel::MutexLock a(mutex); vantrel::MutexLock b(mutex); return 0;'
exit "$failed"
