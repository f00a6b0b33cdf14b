#pragma once

#include <mutex>
#include <shared_mutex>

#include "vantrel/base/utils/thread_annotations.h"

namespace vantrel {

// std::mutex as clang's thread-safety analysis sees it: members marked
// VANTREL_GUARDED_BY(a Mutex) are checked to be touched only under it.
class VANTREL_CAPABILITY("mutex") Mutex {
public:
    void lock() VANTREL_ACQUIRE() { mutex_.lock(); }
    void unlock() VANTREL_RELEASE() { mutex_.unlock(); }
    bool try_lock() VANTREL_TRY_ACQUIRE(true) { return mutex_.try_lock(); }

private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds a Mutex for its scope (or until unlock()); native() is the lock that
// std::condition_variable waits with. A predicate passed to such a wait reads
// guarded members: mark it VANTREL_REQUIRES(the mutex).
class VANTREL_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) VANTREL_ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() VANTREL_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void lock() VANTREL_ACQUIRE() { lock_.lock(); }
    void unlock() VANTREL_RELEASE() { lock_.unlock(); }

    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};

// std::shared_mutex as the analysis sees it: writers hold it with WriterLock,
// readers share it with ReaderLock.
class VANTREL_CAPABILITY("shared mutex") SharedMutex {
public:
    void lock() VANTREL_ACQUIRE() { mutex_.lock(); }
    void unlock() VANTREL_RELEASE() { mutex_.unlock(); }
    void lock_shared() VANTREL_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlock_shared() VANTREL_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

class VANTREL_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) VANTREL_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() VANTREL_RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

class VANTREL_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) VANTREL_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
    ~ReaderLock() VANTREL_RELEASE_GENERIC() { mutex_.unlock_shared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

}  // namespace vantrel
