#include "event_arrays.h"

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>

namespace vantrel::python {

namespace py = pybind11;

namespace {

static_assert(sizeof(Event2D) == 16 && offsetof(Event2D, t) == 0 && offsetof(Event2D, x) == 8 &&
                  offsetof(Event2D, y) == 10 && offsetof(Event2D, p) == 12,
              "EVENT_DTYPE describes Event2D's layout");
static_assert(sizeof(EventTriggerIn) == 24 && offsetof(EventTriggerIn, p) == 0 &&
                  offsetof(EventTriggerIn, t) == 8 && offsetof(EventTriggerIn, id) == 16,
              "TRIGGER_DTYPE describes EventTriggerIn's layout");

// Made once while the module loads and kept to the end of the process (a
// Python object must not be dropped after the interpreter is gone).
py::dtype* eventType = nullptr;
py::dtype* triggerType = nullptr;

py::dtype makeEventDtype() {
    // Fields in memory order: NumPy saves (np.save) only records whose
    // fields are in ascending offsets, and the CLI's .npy files use this too.
    return py::dtype(py::list(py::make_tuple("t", "x", "y", "p")), py::list(py::make_tuple("<i8", "<u2", "<u2", "u1")),
                     py::list(py::make_tuple(offsetof(Event2D, t), offsetof(Event2D, x), offsetof(Event2D, y),
                                             offsetof(Event2D, p))),
                     sizeof(Event2D));
}

py::dtype makeTriggerDtype() {
    return py::dtype(py::list(py::make_tuple("p", "t", "id")), py::list(py::make_tuple("<u2", "<i8", "<u2")),
                     py::list(py::make_tuple(offsetof(EventTriggerIn, p), offsetof(EventTriggerIn, t),
                                             offsetof(EventTriggerIn, id))),
                     sizeof(EventTriggerIn));
}

// Event storage of arrays NumPy let go of, newest last (warmest in the
// caches): at most kKept vectors holding at most kKeptBytes together.
class StorageShelf {
public:
    static constexpr size_t kKept = 4;
    static constexpr size_t kKeptBytes = size_t{256} << 20;

    std::vector<Event2D> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.empty()) return {};
        std::vector<Event2D> storage = std::move(kept_.back());
        kept_.pop_back();
        keptBytes_ -= bytes(storage);
        return storage;
    }

    void give(std::vector<Event2D>&& storage) {
        if (bytes(storage) > kKeptBytes) return;
        storage.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        keptBytes_ += bytes(storage);
        kept_.push_back(std::move(storage));
        while (kept_.size() > kKept || keptBytes_ > kKeptBytes) {
            keptBytes_ -= bytes(kept_.front());
            kept_.erase(kept_.begin());
        }
    }

private:
    static size_t bytes(const std::vector<Event2D>& storage) { return storage.capacity() * sizeof(Event2D); }

    std::mutex mutex_;
    std::vector<std::vector<Event2D>> kept_;  // guarded by mutex_
    size_t keptBytes_ = 0;                    // guarded by mutex_
};

// Never destroyed: arrays may outlive the module's static objects. A forked
// child starts with an empty shelf (another thread may have held the lock).
std::atomic<StorageShelf*> currentShelf{nullptr};

void newShelfInChild() { currentShelf.store(new StorageShelf()); }

StorageShelf& shelf() {
    static const bool made = [] {
        currentShelf.store(new StorageShelf());
        pthread_atfork(nullptr, nullptr, &newShelfInChild);
        return true;
    }();
    (void)made;
    return *currentShelf.load();
}

template <typename T, typename Release>
py::array adopt(std::vector<T>&& items, const py::dtype& type, Release release) {
    if (items.empty()) return py::array(type, std::vector<py::ssize_t>{0});
    auto* owned = new std::vector<T>(std::move(items));
    py::capsule owner(owned, release);
    return py::array(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(owned->size())},
                     std::vector<py::ssize_t>{static_cast<py::ssize_t>(sizeof(T))}, owned->data(), owner);
}

}  // namespace

py::dtype eventDtype() { return *eventType; }
py::dtype triggerDtype() { return *triggerType; }

py::array eventArray(std::vector<Event2D>&& events) {
    return adopt(std::move(events), *eventType, [](void* vector) {
        auto* storage = static_cast<std::vector<Event2D>*>(vector);
        shelf().give(std::move(*storage));
        delete storage;
    });
}

std::vector<Event2D> recycledEventStorage() { return shelf().take(); }

py::array triggerArray(std::vector<EventTriggerIn>&& triggers) {
    return adopt(std::move(triggers), *triggerType,
                 [](void* vector) { delete static_cast<std::vector<EventTriggerIn>*>(vector); });
}

py::array copyEventArray(const Event2D* first, const Event2D* last) {
    const auto count = static_cast<py::ssize_t>(last - first);
    py::array result(*eventType, std::vector<py::ssize_t>{count});
    if (count > 0) std::memcpy(result.mutable_data(), first, static_cast<size_t>(count) * sizeof(Event2D));
    return result;
}

py::object triggerRecord(const EventTriggerIn& trigger) {
    py::array one(*triggerType, std::vector<py::ssize_t>{1});
    std::memcpy(one.mutable_data(), &trigger, sizeof trigger);
    return one[py::int_(0)];
}

void bindEventTypes(py::module_& module) {
    if (eventType == nullptr) eventType = new py::dtype(makeEventDtype());
    if (triggerType == nullptr) triggerType = new py::dtype(makeTriggerDtype());
    module.attr("EVENT_DTYPE") = *eventType;
    module.attr("TRIGGER_DTYPE") = *triggerType;
}

}  // namespace vantrel::python
