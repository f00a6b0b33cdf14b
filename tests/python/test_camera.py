"""vantrel.Camera on virtual cameras, through the real libusb: run under
vantrel_virtual_camera with the cameras below and a control FIFO (CTest does).

Opening a camera takes seconds (the sensor's bring-up), so one camera serves
the whole module; the unplug and the firmware upgrade, which end a camera,
have one each, and the batches that must add up to a recording have one that
no earlier test left events in."""

import json
import logging
import os
import signal
import threading
import time

import numpy as np
import pytest

import vantrel

MAIN = "VTL-PY-CAM-0001"
UNPLUGGED = "VTL-PY-CAM-0002"
FRESH = "VTL-PY-CAM-0003"  # no batches of earlier tests left in it
UPGRADED = "VTL-PY-FW-0001"
CONTROL = os.environ.get("VANTREL_VIRTUAL_CONTROL")

TOOL_NAMES = {"Biases", "TriggerIn", "Sync", "AntiFlicker", "EventTrailFilter", "EventRateControl", "ROI"}


def wait_for(condition, timeout=30.0):
    """Polls until `condition()` holds; False when it does not within `timeout`
    (a bound for a hung run, not a measured time)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.02)
    return condition()


def joined(arrays):
    # Concatenating packs the fields; the record type puts them back in place.
    return np.concatenate(arrays).astype(vantrel.EVENT_DTYPE)


def order(text):
    with open(CONTROL, "w") as fifo:
        fifo.write(text + "\n")


@pytest.fixture(scope="module")
def camera():
    if not CONTROL:
        pytest.fail("run under vantrel_virtual_camera through CTest (VANTREL_VIRTUAL_CONTROL is not set)")
    with vantrel.open_camera(MAIN) as opened:
        yield opened
    assert opened.closed


@pytest.fixture
def stopped(camera):
    """The camera, stopped again after the test whatever happened."""
    yield camera
    try:
        camera.stop()
    except Exception:
        camera.stop()


def test_list_cameras_describes_every_virtual_camera():
    found = {d.serial_number: d for d in vantrel.list_cameras()}
    assert {MAIN, UNPLUGGED, UPGRADED} <= set(found)
    evk4 = found[MAIN]
    assert (evk4.vendor_id, evk4.product_id, evk4.interface_type) == (0x04B4, 0x00F5, "USB")
    assert (found[UPGRADED].vendor_id, found[UPGRADED].product_id) == (0x04B4, 0x0101)
    assert MAIN in repr(evk4)


def test_open_gives_one_object_per_camera_and_refuses_unknown_serials(camera):
    assert vantrel.open_camera(MAIN) is camera
    assert (camera.serial_number, camera.width, camera.height) == (MAIN, 1280, 720)
    assert camera.is_connected
    for serial in ("VTL-NO-SUCH-CAMERA", ""):
        with pytest.raises(vantrel.Error):
            vantrel.open_camera(serial)
    with pytest.raises(TypeError):
        vantrel.open_camera(42)


def test_batches_by_count_hold_exactly_that_many_events(stopped):
    stopped.start()
    assert stopped.is_streaming
    batches = []
    for batch in stopped.batches(count=5_000):
        batches.append(batch)
        if len(batches) == 3:
            break
    for batch in batches:
        assert batch.dtype == vantrel.EVENT_DTYPE and len(batch) == 5_000
        assert np.all(np.diff(batch["t"]) >= 0)
        assert np.all(batch["x"] < 1280) and np.all(batch["y"] < 720)
    assert batches[0]["t"][0] < batches[2]["t"][-1]


def test_batches_by_time_span_at_most_their_time(stopped):
    stopped.start()
    spans = []
    for batch in stopped.batches(time_us=20_000):
        if len(batch):
            spans.append(int(batch["t"][-1] - batch["t"][0]))
        if len(spans) == 4:
            break
    assert all(0 <= span < 20_000 for span in spans)


@pytest.mark.parametrize(
    "arguments, error",
    [({}, TypeError), ({"count": 10, "time_us": 10}, TypeError), ({"count": 0}, ValueError),
     ({"time_us": 0}, ValueError), ({"count": -1}, TypeError), ({"count": "10"}, TypeError)],
)
def test_batches_need_one_positive_size(camera, arguments, error):
    with pytest.raises(error):
        camera.batches(**arguments)


def test_batches_of_a_stopped_camera_end_at_once(camera):
    assert list(camera.batches(count=10)) == []


def test_other_threads_run_while_batches_wait_and_stop_ends_the_wait(stopped):
    stopped.start()
    ticks = []
    stopper_done = threading.Event()

    def meanwhile():
        # Runs Python code while the main thread waits for a batch that would
        # take about a minute to fill, then ends the wait.
        for _ in range(20):
            ticks.append(time.monotonic())
            time.sleep(0.01)
        stopped.stop()
        stopper_done.set()

    helper = threading.Thread(target=meanwhile)
    iterator = stopped.batches(count=60_000_000)
    helper.start()
    received = list(iterator)
    helper.join()
    assert stopper_done.is_set()
    # stop() woke the wait before the batch was full; what had arrived comes as the last batch.
    assert len(received) <= 1 and all(0 < batch.size < 60_000_000 for batch in received)
    assert len(ticks) == 20


def test_ctrl_c_interrupts_a_batches_wait(stopped):
    stopped.start()
    interrupt = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    interrupt.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            # Days of events at the camera's rate: only the signal can end the wait.
            for _ in stopped.batches(count=10**12):
                pass
    finally:
        interrupt.cancel()
    assert stopped.is_streaming


def recorded_event_count(path):
    with vantrel.RawReader(path) as reader:
        return reader.event_count


def test_batches_end_with_the_partial_batch_when_streaming_stops(tmp_path):
    # Every event recorded is in a yielded batch or in a batch counted as missed.
    with vantrel.open_camera(FRESH) as camera:
        for arguments in ({"count": 7_000}, {"time_us": 3_000}):
            path = tmp_path / "tail.raw"
            missed_before = camera.missed_events
            camera.record(path)
            camera.start()
            yielded = []
            for batch in camera.batches(**arguments):
                yielded.append(batch.size)
                if len(yielded) == 20:
                    camera.stop()
            camera.stop_recording()
            missed = camera.missed_events - missed_before
            assert sum(yielded) + missed == recorded_event_count(path), arguments
            if "count" in arguments:
                assert all(size == 7_000 for size in yielded[:-1])
                assert 0 < yielded[-1] < 7_000, "the last batch is the partial one"


def test_a_slow_consumer_is_told_of_the_batches_it_missed(stopped):
    records = []
    stopped.on_health(records.append)
    missed_before = stopped.missed_batches
    try:
        stopped.start()
        for taken, _ in enumerate(stopped.batches(count=1_000)):
            time.sleep(0.05)  # about fifty batches complete meanwhile
            if taken == 4:
                break
        stopped.stop()
    finally:
        stopped.on_health(None)
    missed = stopped.missed_batches - missed_before
    assert missed > 0
    assert stopped.missed_events >= missed * 1_000
    # The first record also holds what earlier tests missed.
    assert sum(record.missed_batches for record in records) >= missed
    assert "missed_batches=" in repr(records[-1])


def test_callbacks_receive_events_and_triggers_they_may_keep(stopped):
    stopped.tools["TriggerIn"]["enable"] = True
    events, triggers = [], []
    events_id = stopped.on_events(events.append)
    trigger_id = stopped.on_trigger(triggers.append)
    try:
        stopped.start()
        assert wait_for(lambda: sum(map(len, events)) > 50_000 and len(triggers) > 20)
    finally:
        stopped.remove_events_callback(events_id)
        stopped.remove_trigger_callback(trigger_id)
        stopped.tools["TriggerIn"]["enable"] = False
    stopped.stop()
    assert all(e.dtype == vantrel.EVENT_DTYPE for e in events)
    assert max(len(e) for e in events) <= 320
    # In stream order from the second batch of the run on (the first may
    # still carry a word of the previous run's time base).
    assert np.all(np.diff(joined(events[1:])["t"]) >= 0)
    assert all(isinstance(t, np.void) and t.dtype == vantrel.TRIGGER_DTYPE for t in triggers)
    assert {int(t["p"]) for t in triggers} == {0, 1} and {int(t["id"]) for t in triggers} == {0}
    assert np.all(np.diff([int(t["t"]) for t in triggers]) > 0)
    with pytest.raises(ValueError):
        stopped.remove_events_callback(events_id)
    with pytest.raises(TypeError):
        stopped.on_events("not callable")


def test_an_exception_in_a_callback_ends_streaming_and_is_raised_by_the_next_call(stopped):
    calls = []

    def failing(events):
        calls.append(len(events))
        raise ValueError("boom from a callback")

    callback_id = stopped.on_events(failing)
    stopped.start()
    assert wait_for(lambda: not stopped.is_streaming)
    with pytest.raises(ValueError, match="boom from a callback"):
        stopped.stop()
    assert calls
    stopped.remove_events_callback(callback_id)
    # Raised once: the camera works again.
    stopped.stop()
    stopped.start()
    assert next(iter(stopped.batches(count=100))).size == 100


def test_a_recording_reads_back_exactly_the_delivered_events(stopped, tmp_path):
    path = tmp_path / "live.raw"
    events = []
    callback_id = stopped.on_events(events.append)
    stopped.record(path)
    stopped.start()
    assert wait_for(lambda: sum(map(len, events)) > 200_000)
    stopped.stop()
    stopped.stop_recording()
    stopped.remove_events_callback(callback_id)
    delivered = joined(events)
    with vantrel.RawReader(path) as reader:
        assert reader.info["serial_number"] == MAIN
        recorded = reader.read(reader.event_count + 1)
    np.testing.assert_array_equal(recorded, delivered)
    with pytest.raises(vantrel.Error, match="Failed to open output file"):
        stopped.record(tmp_path / "missing" / "x.raw")


def test_statistics_report_each_second(stopped):
    reports = []
    stopped.on_statistics(reports.append)
    try:
        stopped.start()
        assert wait_for(lambda: len(reports) >= 1)
    finally:
        stopped.on_statistics(None)
    assert isinstance(reports[-1], vantrel.Statistics)
    assert reports[-1].events > 0 and reports[-1].bytes > 0
    assert stopped.statistics is not None and stopped.statistics.events > 0


def test_health_records_come_each_second_beside_the_statistics(stopped):
    records = []
    stopped.on_health(records.append)
    try:
        stopped.start()
        assert wait_for(lambda: len(records) >= 2)
    finally:
        stopped.on_health(None)
    record = records[-1]
    assert isinstance(record, vantrel.Health)
    assert record.events > 0 and record.bytes > 0 and record.usb_transfers > 0
    assert record.usb_transfer_errors == 0 and record.pipeline_dropped_buffers == 0
    assert "usb_timeouts=" in repr(record)
    assert stopped.health is not None and stopped.health.events > 0
    with pytest.raises(TypeError, match="the health callback must be callable or None"):
        stopped.on_health(42)


def test_tools_read_and_write_like_dictionaries(camera):
    tools = camera.tools
    assert set(tools) == TOOL_NAMES
    roi = tools["ROI"]
    assert isinstance(roi, vantrel.Tool) and roi.kind == "ROI"
    assert list(roi) == ["enable", "mode", "x", "y", "width", "height"]
    width = roi.info("width")
    assert (width.kind, width.minimum, width.maximum, width.unit) == ("INT", 0, 1280, "pixel")
    assert tools["Sync"].info("mode").choices == ("STANDALONE", "MASTER", "SLAVE")
    assert tools["AntiFlicker"].info("duty_cycle").kind == "FLOAT"

    roi["width"] = 640
    assert roi["width"] == 640
    tools["AntiFlicker"]["duty_cycle"] = 25  # an int for a FLOAT parameter converts
    assert tools["AntiFlicker"]["duty_cycle"] == 25.0
    tools["Sync"]["mode"] = "MASTER"
    assert tools["Sync"]["mode"] == "MASTER"
    tools["Sync"]["mode"] = "STANDALONE"
    assert dict(tools["TriggerIn"]) == {"enable": False}

    refused = [
        (lambda: roi.__setitem__("width", "640"), TypeError),
        (lambda: roi.__setitem__("enable", 1), TypeError),
        (lambda: roi.__setitem__("width", True), TypeError),
        (lambda: roi.__setitem__("width", 2**40), ValueError),
        (lambda: tools["Sync"].__setitem__("mode", "BOGUS"), vantrel.Error),
        (lambda: roi["no_such_parameter"], KeyError),
        (lambda: roi.__setitem__("no_such_parameter", 1), KeyError),
        (lambda: roi.info("no_such_parameter"), KeyError),
        (lambda: roi.__delitem__("width"), TypeError),
    ]
    for call, error in refused:
        with pytest.raises(error):
            call()
    assert roi["width"] == 640 and tools["Sync"]["mode"] == "STANDALONE"


# The published parameter names of every tool, spelling included.
PUBLISHED_PARAMETERS = {
    "Biases": ["bias_fo", "bias_hpf", "bias_diff_on", "bias_diff", "bias_diff_off", "bias_refr"],
    "TriggerIn": ["enable"],
    "Sync": ["mode"],
    "AntiFlicker": ["duty_cycle", "enable", "fliter_mode", "high_frequency", "low_frequency", "start_threshold",
                    "stop_threshold"],
    "EventTrailFilter": ["enable", "threshold", "type"],
    "EventRateControl": ["enable", "max_event_rate"],
    "ROI": ["enable", "mode", "x", "y", "width", "height"],
}


def test_tools_are_found_by_name_or_kind_in_any_case(camera):
    tools = camera.tools
    assert {name: list(tool) for name, tool in tools.items()} == PUBLISHED_PARAMETERS
    lookups = {
        "EventRateControl": ["EventRateControl", "EVENT_RATE_CONTROL", "event_rate_control", "eventratecontrol",
                             "Event_Rate", "erc", "ERC"],
        "EventTrailFilter": ["EVENT_TRAIL_FILTER", "EventTrail", "etf"],
        "AntiFlicker": ["ANTI_FLICKER", "anti_flicker", "Anti-Flicker"],
        "Biases": ["Biases", "BIAS", "bias", "biases"],
        "TriggerIn": ["TRIGGER_IN", "triggerin"],
        "Sync": ["SYNC", "sync"],
        "ROI": ["ROI", "roi", "Roi"],
    }
    for name, keys in lookups.items():
        for key in keys:
            assert tools[key].name == name, key
            assert key in tools
    # The mapping's own keys stay the tool names.
    assert set(tools) == TOOL_NAMES and len(tools) == 7


def test_unknown_names_raise_key_errors_that_list_the_valid_ones(camera):
    tools = camera.tools
    with pytest.raises(KeyError) as raised:
        tools["EventRateContol"]
    message = str(raised.value)
    assert message.startswith("no tool 'EventRateContol' on this camera; valid: Biases (BIAS), TriggerIn (TRIGGER_IN)")
    assert message.endswith("; did you mean 'EventRateControl'?")
    for unknown in ["event", "xyz", "", 5, None]:  # "event" begins two tools' names
        with pytest.raises(KeyError, match="no tool"):
            tools[unknown]
        assert unknown not in tools

    anti_flicker = tools["AntiFlicker"]
    expected = ("no parameter 'filter_mode' in tool 'AntiFlicker' (ANTI_FLICKER); valid: "
                + ", ".join(PUBLISHED_PARAMETERS["AntiFlicker"]) + "; did you mean 'fliter_mode'?")
    for call in (lambda: anti_flicker["filter_mode"], lambda: anti_flicker.__setitem__("filter_mode", "Band pass"),
                 lambda: anti_flicker.info("filter_mode")):
        with pytest.raises(vantrel.NameNotFound) as raised:
            call()
        assert isinstance(raised.value, KeyError)
        assert str(raised.value) == expected and raised.value.key == "filter_mode"
    # Parameter names are exact: a case slip is refused, with the right name suggested.
    with pytest.raises(KeyError, match=r"did you mean 'enable'\?$"):
        tools["ROI"]["Enable"]
    with pytest.raises(KeyError) as raised:
        tools["ROI"]["qqq"]
    assert "did you mean" not in str(raised.value)
    assert anti_flicker["fliter_mode"] in ("Band cut", "Band pass")


def test_every_published_bias_offset_reads_back_exactly(camera, caplog):
    caplog.set_level(logging.WARNING, logger="vantrel")
    biases = camera.tools["Biases"]
    try:
        for name in biases:
            info = biases.info(name)
            for offset in sorted({info.minimum, info.minimum // 2, -5, -1, 0, 1, info.maximum // 2, info.maximum}):
                if not info.minimum <= offset <= info.maximum:
                    continue
                biases[name] = offset
                assert biases[name] == offset, (name, offset)
    finally:
        for name in biases:
            biases[name] = 0
    assert [r.getMessage() for r in caplog.records if r.levelno >= logging.WARNING] == []


def test_a_value_beyond_its_range_is_applied_as_the_bound_with_a_warning(camera, caplog):
    caplog.set_level(logging.WARNING, logger="vantrel")
    roi = camera.tools["ROI"]
    before = dict(roi)
    try:
        roi["x"] = 0
        roi["width"] = 5000
        assert roi["width"] == 1280
        assert wait_for(lambda: any("Parameter 'width': 5000 is outside its range 0..1280; 1280 applied"
                                    in r.getMessage() for r in caplog.records))
        # 100 + 1280 does not fit: refused, with the reason naming the values.
        with pytest.raises(vantrel.Error, match=r"exceeds sensor boundaries\. \(x 100 \+ width 1280 = 1380"):
            roi["x"] = 100
        assert roi["x"] == 0
    finally:
        roi["width"] = before["width"]
        roi["x"] = before["x"]
    assert roi["x"] == before["x"] and roi["width"] == before["width"]


def test_configuration_round_trip(camera, tmp_path):
    tools = camera.tools
    tools["ROI"]["x"] = 100
    tools["Biases"]["bias_diff"] = -5
    path = tmp_path / "camera.json"
    camera.export_config(path)
    exported = json.loads(path.read_text())
    assert exported == {name: dict(tool) for name, tool in tools.items()}

    tools["ROI"]["x"] = 300
    tools["Biases"]["bias_diff"] = -10
    camera.import_config(path)
    assert tools["ROI"]["x"] == 100 and tools["Biases"]["bias_diff"] == -5

    broken = tmp_path / "broken.json"
    broken.write_text('{"ROI": {"x": ')
    with pytest.raises(ValueError, match="not a camera configuration"):
        camera.import_config(broken)
    with pytest.raises(FileNotFoundError):
        camera.import_config(tmp_path / "absent.json")
    with pytest.raises(vantrel.Error, match="Failed to open"):
        camera.export_config(tmp_path / "missing" / "camera.json")


def test_unplug_while_iterating_ends_the_iteration_after_the_last_batch(caplog, tmp_path):
    caplog.set_level(logging.ERROR, logger="vantrel")
    path = tmp_path / "unplugged.raw"
    with vantrel.open_camera(UNPLUGGED) as camera:
        camera.record(path)
        camera.start()
        received = 0
        events = 0
        for batch in camera.batches(count=1_000):
            received += 1
            events += batch.size
            if received == 3:
                order(f"unplug {UNPLUGGED}")
        assert received >= 3
        assert not camera.is_streaming
        camera.stop()
        camera.stop_recording()
        # Yielded, or counted as missed: nothing the camera sent is unaccounted for.
        assert events + camera.missed_events == recorded_event_count(path)
        # Logged by the library's transfer thread, handed over by the pump.
        assert wait_for(lambda: any("USB transfer error" in r.getMessage() for r in caplog.records))
    assert camera.closed


def test_firmware_upgrade_reports_progress_and_closes_the_camera(tmp_path, fx3_image):
    image = fx3_image(70_000)
    path = tmp_path / "firmware.img"
    path.write_bytes(image)
    camera = vantrel.open_camera(UPGRADED)
    with pytest.raises(FileNotFoundError):
        camera.firmware_upgrade(tmp_path / "absent.img")
    with pytest.raises(TypeError):
        camera.firmware_upgrade(path, progress="not callable")

    # An image that would not boot is refused with the reason, before the
    # flash is erased: no progress, and the camera stays open.
    half = tmp_path / "half.img"
    half.write_bytes(image[:35_000])
    refused = []
    with pytest.raises(vantrel.Error) as error:
        camera.firmware_upgrade(half, progress=lambda *report: refused.append(report))
    reason = "Section 1 at offset 0x4 runs past the end of the image (69976 bytes, 34988 left)"
    assert "fwUpgrade: image validation failed: " + reason in str(error.value)
    assert refused == []
    assert not camera.closed

    progress = []

    def report(stage, done, total):
        progress.append((stage, done, total))
        if stage == "verify" and done == total:
            raise RuntimeError("raised by the last progress report")

    with pytest.raises(RuntimeError, match="last progress report"):
        camera.firmware_upgrade(path, progress=report)
    # The exception came after the upgrade, which went to its end.
    assert camera.closed
    stages = [stage for stage, _, _ in progress]
    assert stages[0] == "erase" and stages[-1] == "verify" and "write" in stages
    assert progress[-1] == ("verify", 70_000, 70_000)
    with pytest.raises(ValueError, match="closed"):
        camera.start()
