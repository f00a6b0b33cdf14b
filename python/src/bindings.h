#pragma once

#include <pybind11/pybind11.h>

namespace vantrel::python {

// Each adds its part of the module's contents.
void bindRawReader(pybind11::module_& module);
void bindCameras(pybind11::module_& module);
void bindTools(pybind11::module_& module);

}  // namespace vantrel::python
