"""Vantrel SDK for Python: IMX636/IMX646 event cameras and their RAW recordings.

Events are NumPy structured arrays of EVENT_DTYPE (fields t, x, y, p; t in
microseconds), the layout of the .npy files `vantrel export` writes; external
triggers are arrays of TRIGGER_DTYPE (p, t, id). Every array owns its memory.

    import vantrel

    with vantrel.RawReader("run1.raw") as reader:
        for events in reader.iter_time(10_000):     # 10 ms at a time
            ...

    with vantrel.open_camera("VTL-EVK4-0001") as camera:
        camera.tools["ROI"]["width"] = 640
        camera.start()
        for batch in camera.batches(count=100_000):
            ...

The library's log lines go to the logger "vantrel" of the logging module from
the moment the package is imported, warnings and errors only unless its
level is lowered; log_to_python(False) hands them back to the library's own
output (standard error, and files added with set_log_file). Failures the
library reports raise vantrel.Error with the library's reason, which is then
not logged as well.
vantrel.dask reads recordings as Dask data frames.
"""

import atexit as _atexit


def _build_mismatch(error):
    """One line saying what the compiled module was built for and what is missing here."""
    import sys

    from . import _build_info

    # pybind11 reports "initialization failed" and chains the import that failed inside it.
    cause = error
    while (cause.__cause__ or cause.__context__) is not None:
        cause = cause.__cause__ or cause.__context__
    here = "Python %d.%d (%s)" % (sys.version_info[0], sys.version_info[1], sys.executable)
    try:
        import numpy

        here += " with NumPy " + numpy.__version__
    except ImportError:
        here += " without NumPy"
    return "vantrel was built for Python %s with NumPy %s; this is %s: %s" % (
        _build_info.PYTHON_VERSION,
        _build_info.NUMPY_VERSION,
        here,
        cause,
    )


try:
    from ._vantrel import (
        EVENT_DTYPE,
        TRIGGER_DTYPE,
        Camera,
        CameraDescription,
        Error,
        RawReader,
        Statistics,
        Health,
        __version__,
        list_cameras,
        open_camera,
    )
except ImportError as _error:
    raise ImportError(_build_mismatch(_error)) from _error
from . import _logging
from ._logging import log_to_python, set_log_file, set_log_level
from ._tools import NameNotFound, ParameterInfo, Tool, Tools

__all__ = [
    "EVENT_DTYPE",
    "TRIGGER_DTYPE",
    "Camera",
    "CameraDescription",
    "Error",
    "NameNotFound",
    "ParameterInfo",
    "RawReader",
    "Statistics",
    "Health",
    "Tool",
    "Tools",
    "list_cameras",
    "log_to_python",
    "open_camera",
    "set_log_file",
    "set_log_level",
]


def _camera_tools(camera):
    return Tools(Tool(native) for native in camera._tools().values())


Camera.tools = property(
    _camera_tools,
    doc="The camera's tools by name ('Biases', 'ROI', ...), also found by kind ('EVENT_RATE_CONTROL') in any "
    "case: each a mapping from parameter name to value that reads and writes the sensor, with "
    "Tool.info(name) giving ranges and choices.",
)


def _shut_down():
    # Cameras first: their threads call into Python and log.
    from . import _vantrel

    _vantrel._shut_down_cameras()
    _logging._shut_down()


_atexit.register(_shut_down)
_logging._start()
