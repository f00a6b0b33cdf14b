#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace vantrel {

// A pool of reusable objects (in practice byte buffers), handed out as shared
// pointers whose deleter puts the object back when its last holder lets go. A
// megabyte buffer is thus allocated once and reused for the life of a stream.
//
// Objects keep their size and contents when they return; the most recently
// returned object is handed out first. When the free list is empty a new
// object is made, so the pool grows to the largest number of objects out at
// once and never shrinks.
//
// Threads: any thread may acquire, and any thread may drop the last reference
// to a handed-out object. The free list is guarded by Impl::mutex. Handed-out
// objects may outlive the pool: their deleter then frees them.
//
// `ThreadSafe` selects the locking flavour; the library only needs the locking
// one, so that is the only one there is.
template <typename T, bool ThreadSafe = true>
class ObjectPool {
    static_assert(ThreadSafe, "only the thread-safe pool is provided");

public:
    struct Impl {
        // Lets handed-out objects find the pool without keeping it alive.
        std::weak_ptr<Impl> self;
        std::mutex mutex;
        std::vector<std::unique_ptr<T>> free;  // used as a stack

        std::shared_ptr<T> acquire(std::size_t size);
    };

    struct Deleter {
        std::weak_ptr<Impl> pool;
        // Returns the object to the pool, or frees it when the pool is gone or
        // cannot take it back. Never throws.
        void operator()(T* object) const noexcept;
    };

    // Fills the pool with `count` objects built as T(size) (for byte vectors:
    // `size` zero bytes).
    ObjectPool(std::size_t count, std::size_t size) : impl_(std::make_shared<Impl>()) {
        impl_->self = impl_;
        impl_->free.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            impl_->free.push_back(std::make_unique<T>(size));
        }
    }

    // The object returned last, or a new T(size) when none is free. `size` only
    // matters for new objects.
    std::shared_ptr<T> acquire(std::size_t size) { return impl_->acquire(size); }

    // Objects waiting in the free list.
    std::size_t available() const {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        return impl_->free.size();
    }

private:
    std::shared_ptr<Impl> impl_;
};

template <typename T, bool ThreadSafe>
std::shared_ptr<T> ObjectPool<T, ThreadSafe>::Impl::acquire(std::size_t size) {
    std::unique_ptr<T> object;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!free.empty()) {
            object = std::move(free.back());
            free.pop_back();
        }
    }
    if (!object) {
        object = std::make_unique<T>(size);
    }
    // If the control block cannot be allocated, shared_ptr hands the object to
    // the deleter, which puts it back.
    return std::shared_ptr<T>(object.release(), Deleter{self});
}

template <typename T, bool ThreadSafe>
void ObjectPool<T, ThreadSafe>::Deleter::operator()(T* object) const noexcept {
    std::unique_ptr<T> owned(object);
    if (auto impl = pool.lock()) {
        try {
            std::lock_guard<std::mutex> lock(impl->mutex);
            impl->free.push_back(std::move(owned));
        } catch (...) {
            // `owned` still holds the object when the push failed; it is freed below.
        }
    }
}

}  // namespace vantrel
