#include "event_arrays.h"

#include <cstddef>
#include <cstring>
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
    return py::dtype(py::list(py::make_tuple("x", "y", "p", "t")), py::list(py::make_tuple("<u2", "<u2", "u1", "<i8")),
                     py::list(py::make_tuple(offsetof(Event2D, x), offsetof(Event2D, y), offsetof(Event2D, p),
                                             offsetof(Event2D, t))),
                     sizeof(Event2D));
}

py::dtype makeTriggerDtype() {
    return py::dtype(py::list(py::make_tuple("p", "t", "id")), py::list(py::make_tuple("<u2", "<i8", "<u2")),
                     py::list(py::make_tuple(offsetof(EventTriggerIn, p), offsetof(EventTriggerIn, t),
                                             offsetof(EventTriggerIn, id))),
                     sizeof(EventTriggerIn));
}

template <typename T>
py::array adopt(std::vector<T>&& items, const py::dtype& type) {
    if (items.empty()) return py::array(type, std::vector<py::ssize_t>{0});
    auto* owned = new std::vector<T>(std::move(items));
    py::capsule owner(owned, [](void* vector) { delete static_cast<std::vector<T>*>(vector); });
    return py::array(type, std::vector<py::ssize_t>{static_cast<py::ssize_t>(owned->size())},
                     std::vector<py::ssize_t>{static_cast<py::ssize_t>(sizeof(T))}, owned->data(), owner);
}

}  // namespace

py::dtype eventDtype() { return *eventType; }
py::dtype triggerDtype() { return *triggerType; }

py::array eventArray(std::vector<Event2D>&& events) { return adopt(std::move(events), *eventType); }

py::array triggerArray(std::vector<EventTriggerIn>&& triggers) { return adopt(std::move(triggers), *triggerType); }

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
