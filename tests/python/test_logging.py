"""The library's log lines in Python's logging, and the way back to the
library's own output."""

import logging
import multiprocessing
import subprocess
import sys

import pytest

import vantrel


def refuse_export(recording, tmp_path):
    """A call the library refuses with one error line."""
    with vantrel.RawReader(recording.path) as reader:
        with pytest.raises(vantrel.Error) as raised:
            reader.export(reader.end_time - 1, reader.start_time + 1, tmp_path / "never.raw")
    return raised.value


PAST_THE_END = "No end timestamp found. Exporting until end of file."


def export_past_the_end(recording, tmp_path):
    """A call the library completes with one warning."""
    with vantrel.RawReader(recording.path) as reader:
        reader.export(reader.start_time, reader.end_time + 1000, tmp_path / "whole.raw")


def run_python(code):
    """Runs `code` in a fresh interpreter; its standard output and error."""
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


def test_lines_reach_the_vantrel_logger_before_the_call_returns(recordings, tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger="vantrel")
    export_past_the_end(recordings["gap"], tmp_path)
    records = [r for r in caplog.records if r.name == "vantrel"]
    warnings = [r for r in records if r.levelno == logging.WARNING]
    assert [r.getMessage() for r in warnings] == [PAST_THE_END]
    assert "src/driver/file_reader/raw_file_reader" in warnings[0].pathname
    assert warnings[0].lineno > 0
    assert warnings[0].threadName == "main thread"
    infos = [r.getMessage() for r in records if r.levelno == logging.INFO]
    assert "Loading raw file succeeded." in infos


def test_an_error_raised_as_the_exception_is_not_logged_as_well(recordings, tmp_path, caplog, capfd):
    caplog.set_level(logging.DEBUG, logger="vantrel")
    error = refuse_export(recordings["gap"], tmp_path)
    assert str(error) == "Start time must be less than or equal to end time."
    assert not [r for r in caplog.records if r.name == "vantrel" and r.levelno >= logging.WARNING]
    assert "Loading raw file succeeded." in [r.getMessage() for r in caplog.records if r.name == "vantrel"]
    assert "Start time must be" not in capfd.readouterr().err


def test_the_logger_shows_warnings_and_errors_unless_told_otherwise():
    logger = logging.getLogger("vantrel")
    assert logger.getEffectiveLevel() == logging.WARNING
    assert any(isinstance(h, logging.NullHandler) for h in logger.handlers)
    assert logging.getLogger().level == logging.WARNING, "the root logger is left as it was"


def test_import_prints_nothing_at_default_levels_and_the_version_when_asked():
    out, err = run_python("import logging; logging.basicConfig(level=logging.INFO); import vantrel")
    assert (out, err) == ("", "")
    out, err = run_python(
        "import logging; logging.basicConfig(level=logging.INFO)\n"
        "logging.getLogger('vantrel').setLevel(logging.INFO)\n"
        "import vantrel"
    )
    assert err.count("Vantrel SDK Version: " + vantrel.__version__) == 1, err


def test_a_warning_shows_once_and_an_error_only_as_the_exception(recordings, tmp_path):
    out, err = run_python(
        "import logging, pathlib, vantrel\n"
        "logging.basicConfig(format='%(levelname)s %(name)s: %(message)s')\n"
        f"path = pathlib.Path({str(recordings['gap'].path)!r})\n"
        f"folder = pathlib.Path({str(tmp_path)!r})\n"
        "with vantrel.RawReader(path) as reader:\n"
        "    reader.export(reader.start_time, reader.end_time + 1000, folder / 'whole.raw')\n"
        "    try:\n"
        "        reader.export(reader.end_time - 1, reader.start_time + 1, folder / 'never.raw')\n"
        "    except vantrel.Error as error:\n"
        "        print('raised:', error)\n"
    )
    assert err == f"WARNING vantrel: {PAST_THE_END}\n"
    assert out == "raised: Start time must be less than or equal to end time.\n"


def test_reading_past_the_end_gives_the_rest_without_a_warning(recordings, caplog):
    caplog.set_level(logging.DEBUG, logger="vantrel")
    recording = recordings["gap"]
    with vantrel.RawReader(recording.path) as reader:
        events = reader.read_time(reader.end_time - reader.start_time + 10_000_000)
        assert len(events) == len(recording.events)
        assert len(reader.read_time(1000)) == 0
    assert not [r for r in caplog.records if r.name == "vantrel" and r.levelno >= logging.WARNING]


def test_levels_map_onto_logging_levels_and_the_logger_level_filters(recordings, tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger="vantrel")
    export_past_the_end(recordings["gap"], tmp_path)
    levels = {r.levelno for r in caplog.records if r.name == "vantrel"}
    assert levels == {logging.WARNING}, "info lines are below the logger's level"


def test_library_output_can_be_switched_back_to_standard_error(recordings, tmp_path, caplog, capfd):
    caplog.set_level(logging.DEBUG, logger="vantrel")
    vantrel.log_to_python(False)
    try:
        refuse_export(recordings["gap"], tmp_path)
        captured = capfd.readouterr()
        assert "ERR| Start time must be less than or equal to end time." in captured.err
        assert not [r for r in caplog.records if r.name == "vantrel"]
    finally:
        vantrel.log_to_python(True)
    export_past_the_end(recordings["gap"], tmp_path)
    assert PAST_THE_END not in capfd.readouterr().err
    assert [r for r in caplog.records if r.name == "vantrel" and r.levelno == logging.WARNING]


def test_log_file_receives_the_librarys_lines(recordings, tmp_path):
    path = tmp_path / "library.log"
    vantrel.set_log_level(logging.INFO)
    vantrel.set_log_file(path)
    refuse_export(recordings["gap"], tmp_path)
    text = path.read_text()
    assert "ERR| Start time must be less than or equal to end time." in text
    with pytest.raises(vantrel.Error):
        vantrel.set_log_file(tmp_path)  # a folder


@pytest.mark.parametrize("level, error", [(logging.INFO, None), ("debug", None), ("LOUD", ValueError),
                                          (2.5, TypeError), (None, TypeError), (True, TypeError)])
def test_log_level_takes_logging_levels(level, error):
    if error is None:
        vantrel.set_log_level(level)
    else:
        with pytest.raises(error):
            vantrel.set_log_level(level)
    vantrel.set_log_level(logging.INFO)


class _Collect(logging.Handler):
    def __init__(self):
        super().__init__(logging.DEBUG)
        self.messages = []

    def emit(self, record):
        self.messages.append((record.levelno, record.getMessage()))


def _refuse_in_child(path, queue):
    handler = _Collect()
    logging.getLogger("vantrel").addHandler(handler)
    logging.getLogger("vantrel").setLevel(logging.DEBUG)
    with vantrel.RawReader(path) as reader:
        try:
            reader.export(reader.end_time - 1, reader.start_time + 1, path.with_name("never.raw"))
        except vantrel.Error as error:
            handler.messages.append(("raised", str(error)))
    queue.put(handler.messages)


def test_a_forked_child_hands_its_lines_to_its_own_logging(recordings):
    context = multiprocessing.get_context("fork")
    queue = context.Queue()
    child = context.Process(target=_refuse_in_child, args=(recordings["gap"].path, queue))
    child.start()
    messages = queue.get(timeout=60)
    child.join(60)
    assert child.exitcode == 0
    refusal = "Start time must be less than or equal to end time."
    assert (logging.INFO, "Loading raw file succeeded.") in messages
    assert (logging.ERROR, refusal) not in messages, "the exception carries it"
    assert messages[-1] == ("raised", refusal)
