// The compiled part of the vantrel package: the library's types converted to
// and from Python. The package's __init__ re-exports what applications use.

#include <pybind11/pybind11.h>

#include "binding_support.h"
#include "bindings.h"
#include "event_arrays.h"
#include "log_bridge.h"
#include "vantrel/base/logging/logger.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "unknown"
#endif

PYBIND11_MODULE(_vantrel, module) {
    namespace python = vantrel::python;
    // The package logs the version at INFO through its logger instead: a
    // line on standard error at every import (and in every worker process)
    // is noise to a Python program.
    vantrel::Logger::setVersionLineShown(false);
    module.doc() = "Bindings of libvantrel_driver; import the vantrel package instead.";
    module.attr("__version__") = VANTREL_VERSION;

    pybind11::register_exception<python::LibraryError>(module, "Error");
    python::installFailureCapture();
    python::bindEventTypes(module);
    python::bindLogging(module);
    python::bindRawReader(module);
    python::bindCameras(module);
    python::bindTools(module);
}
