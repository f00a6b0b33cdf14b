#pragma once

// Events as NumPy arrays. The record types lay their fields where the
// library's structs keep them, so an array is the events' own memory: a
// vector's storage is handed to NumPy whole, without a copy per event.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::python {

// x, y (uint16), p (uint8) and t (int64, microseconds) over Event2D's 16 bytes.
pybind11::dtype eventDtype();
// p (uint16), t (int64, microseconds) and id (uint16) over EventTriggerIn's 24 bytes.
pybind11::dtype triggerDtype();

// An array that owns the vector's storage from now on. When NumPy lets go of
// it, the storage goes back to recycledEventStorage() for later reads.
pybind11::array eventArray(std::vector<Event2D>&& events);
// An empty vector, with the capacity of an array NumPy let go of when there
// is one: reading into it touches memory that is already mapped, where fresh
// memory would take a page fault every 4 KiB. Any thread.
std::vector<Event2D> recycledEventStorage();
pybind11::array triggerArray(std::vector<EventTriggerIn>&& triggers);
// A new array with a copy of [first, last), for events the library lends only
// for the duration of a callback.
pybind11::array copyEventArray(const Event2D* first, const Event2D* last);
// One trigger as a NumPy record (numpy.void) of triggerDtype().
pybind11::object triggerRecord(const EventTriggerIn& trigger);

// EVENT_DTYPE and TRIGGER_DTYPE.
void bindEventTypes(pybind11::module_& module);

}  // namespace vantrel::python
