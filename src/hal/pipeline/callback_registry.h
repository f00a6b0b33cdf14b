#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "vantrel/base/utils/mutex.h"

namespace vantrel {

// The callbacks of one kind, with ids counted from 0 and never reused.
//
// A callback may add or remove callbacks of any kind, itself included, while
// it runs: dispatch calls a snapshot of the entries, so the list can change
// under it, and an entry removed during a dispatch is skipped from then on.
// Once remove() called from any other thread has returned, the callback is not
// called again: remove() waits for a dispatch in progress to finish.
//
// Threads: add and remove from any thread; dispatch from one thread at a time.
// listMutex_ guards entries_, nextId_; dispatchMutex_ is held for a whole
// dispatch and guards snapshot_ and snapshotVersion_. Lock order: dispatchMutex_
// before listMutex_, and remove() never holds both.
template <typename... Args>
class CallbackRegistry {
public:
    using Callback = std::function<void(Args...)>;

    unsigned int add(Callback callback) {
        auto entry = std::make_shared<Entry>();
        entry->callback = std::move(callback);
        MutexLock lock(listMutex_);
        entry->id = nextId_++;
        entries_.push_back(std::move(entry));
        version_.fetch_add(1);
        return entries_.back()->id;
    }

    bool remove(unsigned int id) {
        {
            MutexLock lock(listMutex_);
            auto it = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e->id == id; });
            if (it == entries_.end()) {
                return false;
            }
            (*it)->active.store(false);
            entries_.erase(it);
            version_.fetch_add(1);
        }
        waitForDispatchOnOtherThread();
        return true;
    }

    // Removes every entry; no callback is called once this returns (or, on the
    // dispatching thread, once the running callback returns).
    void clear() {
        {
            MutexLock lock(listMutex_);
            for (auto& entry : entries_) {
                entry->active.store(false);
            }
            entries_.clear();
            version_.fetch_add(1);
        }
        waitForDispatchOnOtherThread();
    }

    // Calls every active callback with `args`. Exceptions from a callback
    // propagate to the caller after the dispatch state is restored.
    template <typename... CallArgs>
    void dispatch(CallArgs&&... args) {
        MutexLock lock(dispatchMutex_);
        DispatchingThread mark(dispatchingThread_);
        // Entries dropped from the snapshot are destroyed after the list lock is
        // released: destroying a callback may run code that changes the list.
        std::vector<std::shared_ptr<Entry>> previous;
        if (version_.load() != snapshotVersion_) {
            MutexLock listLock(listMutex_);
            previous = std::exchange(snapshot_, entries_);
            snapshotVersion_ = version_.load();
        }
        for (const auto& entry : snapshot_) {
            if (entry->active.load(std::memory_order_acquire) && entry->callback) {
                entry->callback(args...);
            }
        }
    }

private:
    struct Entry {
        unsigned int id = 0;
        Callback callback;
        std::atomic<bool> active{true};
    };

    // Records which thread dispatches, for as long as the dispatch lasts.
    struct DispatchingThread {
        explicit DispatchingThread(std::atomic<std::thread::id>& slot) : slot_(slot) {
            slot_.store(std::this_thread::get_id());
        }
        ~DispatchingThread() { slot_.store(std::thread::id()); }
        std::atomic<std::thread::id>& slot_;
    };

    void waitForDispatchOnOtherThread() {
        if (dispatchingThread_.load() != std::this_thread::get_id()) {
            MutexLock wait(dispatchMutex_);
        }
    }

    Mutex listMutex_;
    std::vector<std::shared_ptr<Entry>> entries_ VANTREL_GUARDED_BY(listMutex_);
    unsigned int nextId_ VANTREL_GUARDED_BY(listMutex_) = 0;
    std::atomic<uint64_t> version_{0};

    Mutex dispatchMutex_;
    std::vector<std::shared_ptr<Entry>> snapshot_ VANTREL_GUARDED_BY(dispatchMutex_);
    uint64_t snapshotVersion_ VANTREL_GUARDED_BY(dispatchMutex_) = 0;
    std::atomic<std::thread::id> dispatchingThread_{};
};

}  // namespace vantrel
