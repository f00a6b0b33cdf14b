"""The library's log lines in Python's logging, and the way back to the
library's own output."""

import logging
import multiprocessing

import pytest

import vantrel


def refuse_export(recording, tmp_path):
    """A call the library refuses with one error line."""
    with vantrel.RawReader(recording.path) as reader:
        with pytest.raises(vantrel.Error) as raised:
            reader.export(reader.end_time - 1, reader.start_time + 1, tmp_path / "never.raw")
    return raised.value


def test_lines_reach_the_vantrel_logger_before_the_call_returns(recordings, tmp_path, caplog):
    caplog.set_level(logging.DEBUG, logger="vantrel")
    error = refuse_export(recordings["gap"], tmp_path)
    records = [r for r in caplog.records if r.name == "vantrel"]
    errors = [r for r in records if r.levelno == logging.ERROR]
    assert [r.getMessage() for r in errors] == ["Start time must be less than or equal to end time."]
    assert str(error) == errors[0].getMessage()
    assert "src/driver/file_reader/raw_file_reader" in errors[0].pathname
    assert errors[0].lineno > 0
    assert errors[0].threadName == "main thread"
    infos = [r.getMessage() for r in records if r.levelno == logging.INFO]
    assert "Loading raw file succeeded." in infos


def test_levels_map_onto_logging_levels_and_the_logger_level_filters(recordings, tmp_path, caplog):
    caplog.set_level(logging.WARNING, logger="vantrel")
    refuse_export(recordings["gap"], tmp_path)
    levels = {r.levelno for r in caplog.records if r.name == "vantrel"}
    assert levels == {logging.ERROR}, "info lines are below the logger's level"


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
    refuse_export(recordings["gap"], tmp_path)
    assert "Start time must be" not in capfd.readouterr().err
    assert [r for r in caplog.records if r.name == "vantrel" and r.levelno == logging.ERROR]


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
    assert (logging.ERROR, refusal) in messages
    assert messages[-1] == ("raised", refusal)
