"""The library's log lines in Python's logging, logger "vantrel".

As a library's logger should, "vantrel" has only a NullHandler: the
application's logging configuration says where lines go. Its level is
WARNING unless the application set one (before or after the import), so info
and debug lines show only when asked for, for example with
logging.getLogger("vantrel").setLevel(logging.INFO). An error that a call
raises as vantrel.Error is not logged as well: the exception carries it.

The library queues its lines; they are emitted here after each call into the
library (on the calling thread) and, for lines its own threads write in
between, by a daemon thread of this module. One lock keeps them in order; it
is re-entrant, as a logging handler may call into the library itself.
"""

import logging
import os
import threading

from . import _vantrel

logger = logging.getLogger("vantrel")
logger.addHandler(logging.NullHandler())
if logger.level == logging.NOTSET:
    logger.setLevel(logging.WARNING)

_LEVELS = {
    -3: logging.CRITICAL,
    -2: logging.ERROR,
    -1: logging.WARNING,
    0: logging.INFO,
    1: logging.DEBUG,
}

_emit_lock = threading.RLock()
_pump = None
_pump_stop = threading.Event()


def _emit(lines):
    for level, created, path, line, thread, message in lines:
        python_level = _LEVELS.get(level, logging.INFO)
        if not logger.isEnabledFor(python_level):
            continue
        record = logger.makeRecord(logger.name, python_level, path, line, message, None, None)
        record.created = created
        record.msecs = (created - int(created)) * 1000.0
        record.relativeCreated = (created - logging._startTime) * 1000.0
        if thread:
            record.threadName = thread
        logger.handle(record)


def _flush():
    """Emits every queued line now (the library calls it after each call)."""
    with _emit_lock:
        _emit(_vantrel._log_take())


def _pump_lines():
    while not _pump_stop.is_set():
        if _vantrel._log_wait(0.5):
            _flush()


def _start_pump():
    global _pump
    if _pump is not None and _pump.is_alive():
        return
    _pump_stop.clear()
    _pump = threading.Thread(target=_pump_lines, name="vantrel log", daemon=True)
    _pump.start()


def _stop_pump():
    global _pump
    if _pump is None:
        return
    _pump_stop.set()
    _vantrel._log_wake()
    _pump.join()
    _pump = None


def log_to_python(enabled=True):
    """Chooses where the library's log lines go.

    True (the default from import on): to the logging module's logger
    "vantrel", and no longer to standard error. False: back to the library's
    own output, standard error (and files added with set_log_file).
    """
    if enabled:
        _vantrel._log_set_forwarder(_flush)
        _vantrel._log_set_forwarding(True)
        _start_pump()
    else:
        _vantrel._log_set_forwarding(False)
        _stop_pump()
        _flush()
        _vantrel._log_set_forwarder(None)


def set_log_level(level):
    """Threshold of the library's own output (standard error): a logging
    level such as logging.DEBUG or "WARNING". Log files keep the threshold in
    force when they were added. Lines sent to Python follow the "vantrel"
    logger's level instead."""
    if isinstance(level, str):
        number = logging.getLevelName(level.upper())
        if not isinstance(number, int):
            raise ValueError(f"unknown logging level {level!r}")
        level = number
    if isinstance(level, bool) or not isinstance(level, int):
        raise TypeError(f"level must be a logging level (int or name), not {type(level).__name__}")
    if level >= logging.CRITICAL:
        library_level = -3
    elif level >= logging.ERROR:
        library_level = -2
    elif level >= logging.WARNING:
        library_level = -1
    elif level >= logging.INFO:
        library_level = 0
    else:
        library_level = 1
    _vantrel._set_library_log_level(library_level)


def set_log_file(path):
    """Appends the library's lines to the file at `path` (str or os.PathLike),
    with the threshold of set_log_level in force now; vantrel.Error when the
    file cannot be opened."""
    _vantrel._set_library_log_file(os.fspath(path))


def _after_fork_in_child():
    # Only the forking thread lives on in the child: the pump is gone and the
    # lock may have been held by another thread.
    global _emit_lock, _pump
    _emit_lock = threading.RLock()
    _pump = None
    if _vantrel._log_forwarding():
        _start_pump()


def _start():
    log_to_python(True)
    logger.info("Vantrel SDK Version: %s", _vantrel.__version__)
    os.register_at_fork(after_in_child=_after_fork_in_child)


def _shut_down():
    _stop_pump()
    _flush()
    _vantrel._log_set_forwarding(False)
    _vantrel._log_set_forwarder(None)
