/*
 * Runs one recording from start to end. It checks the arguments, stages the output file, then
 * opens and configures the camera. Its statistics and health callbacks feed shared atomic
 * counters, and recording is started before streaming. A polling loop on the main thread ends on
 * the duration, an interrupt or a lost stream, and redraws a status line from those counters every
 * half second. Afterwards it stops streaming, stops recording, reads the drop counts and closes
 * the camera, then decides whether to commit the staged file. A disconnect or any drop is reported
 * as a failure only after the file is kept.
 */
#include "commands/record_command.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/camera_survey.h"
#include "common/interrupt_flag.h"
#include "common/recording_input.h"
#include "common/recording_status.h"
#include "common/slow_notice.h"
#include "common/staged_output.h"
#include "common/terminal_line.h"
#include "common/time_text.h"
#include "vantrel/driver/camera/base/event_camera.h"

namespace vantrel::cli {

namespace {

using Clock = std::chrono::steady_clock;

// The loop wakes every 100 ms, so the duration is overrun and Ctrl-C is noticed within roughly one
// period.
constexpr std::chrono::milliseconds kPollPeriod{100};
// A status redraw every 500 ms, that is about every fifth poll.
constexpr std::chrono::milliseconds kStatusPeriod{500};

// Why the recording loop ended.
enum class Ending { Duration, Interrupted, Disconnected };

// Both an exception and a false return from the import become CommandFailure, so either kind of
// failure ends the command with the path in its message.
void applyConfig(ICamera& camera, const std::string& path) {
    bool applied = false;
    try {
        applied = camera.importCameraConfig(path);
    } catch (const std::exception& e) {
        throw CommandFailure("cannot apply " + path + ": " + e.what());
    }
    if (!applied) throw CommandFailure("cannot apply " + path + " (it must be a JSON object of tool settings)");
}

// The camera's one-second statistics, and its faults summed from the health
// records; written on its statistics thread.
struct LiveRates {
    // Events and bytes are stored, not added: each statistics report replaces the previous
    // second's rate.
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> bytes{0};
    // This field and the ones below are running totals over the whole recording, added to by
    // addHealth.
    std::atomic<uint64_t> usbTimeouts{0};
    std::atomic<uint64_t> usbErrors{0};
    std::atomic<uint64_t> usbStallsCleared{0};
    std::atomic<uint64_t> controlErrors{0};
    std::atomic<uint64_t> timeAnomalies{0};
    std::atomic<uint64_t> unusableWords{0};

    void addHealth(const EvCameraHealthInfo& info) {
        usbTimeouts.fetch_add(info.usb_timeouts);
        usbErrors.fetch_add(info.usb_transfer_errors);
        usbStallsCleared.fetch_add(info.usb_stalls_cleared);
        controlErrors.fetch_add(info.control_errors);
        // Backward and forward time faults are counted together as a single figure.
        timeAnomalies.fetch_add(info.time_backwards + info.time_jumps);
        unusableWords.fetch_add(info.unusable_words);
    }
};

// A snapshot for the status line. The atomics are read one by one, so the fields may come from
// different reports. The queue and drop figures need the EventCamera interface and are left unset
// here when the camera is not one.
RecordingStatus currentStatus(const EventCamera* camera, const LiveRates& rates, Clock::duration elapsed) {
    RecordingStatus status;
    status.elapsedUs = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
    status.eventsPerSecond = rates.events.load();
    status.bytesPerSecond = rates.bytes.load();
    status.usbTimeouts = rates.usbTimeouts.load();
    status.usbErrors = rates.usbErrors.load();
    status.usbStallsCleared = rates.usbStallsCleared.load();
    status.controlErrors = rates.controlErrors.load();
    status.timeAnomalies = rates.timeAnomalies.load();
    status.unusableWords = rates.unusableWords.load();
    if (camera) {
        status.pipelineDrops = camera->getPipelineDroppedBuffers();
        status.recordingDropBytes = camera->getRecordingDroppedBytes();
        // The pipeline and recording queues are summed into one memory figure.
        status.queuedBytes = camera->getPipelineQueuedBytes() + camera->getRecordingQueuedBytes();
    }
    return status;
}

// What ended streaming before the recording was meant to end, as the camera
// tells it.
std::string streamEndText(ICamera& camera, const EventCamera* eventCamera) {
    std::string reason = eventCamera ? eventCamera->getStreamEndReason() : std::string();
    // An empty reason from the camera falls back on the connection state, which tells an unplugged
    // camera from an unexplained end.
    if (reason.empty()) {
        reason = camera.isConnected() ? "streaming ended for no reason the camera gave" : "the camera was unplugged";
    }
    return reason;
}

}  // namespace

RecordCommand::RecordCommand(CLI::App& parent)
    : Command(parent, "record", "Stream from a camera and record to a RAW file, until --duration or Ctrl-C") {
    app().add_option("SERIAL", serial_, "Serial number of the camera (see 'vantrel list')")->required();
    app().add_option("-o,--output", output_, "The RAW file to write (its name ends in .raw)")->required();
    // The duration is validated at parse time by checkMicroseconds, before run() converts it.
    app().add_option("--duration", duration_, "How long to record (TIME); without it, until Ctrl-C")
        ->check(CLI::Validator(checkMicroseconds, "TIME"));
    app().add_option("--config", config_, "Apply this camera configuration (JSON, see 'vantrel config') first");
}

void RecordCommand::run() {
    const std::optional<uint64_t> durationUs = optionalMicroseconds(duration_);
    requireRawName(output_);
    // An unreadable config file fails here, before any camera is opened.
    if (!config_.empty() && !std::ifstream(config_)) throw CommandFailure("cannot read " + config_);
    // Ctrl-C ends the recording cleanly; before it starts, it ends the command.
    InterruptFlag interrupt;
    // Checked before the camera is touched: a bad path fails at once.
    StagedOutput staged(output_);

    // Declared before the camera: its statistics thread writes here until the camera closes.
    LiveRates rates;
    EvCameraService service;
    // The lambda bounds the notice's lifetime to the open call itself.
    std::shared_ptr<ICamera> camera = [&] {
        // Bringing a camera up takes seconds: a silent pause would look like a hang.
        SlowNotice notice(std::cout, "opening camera " + serial_ + " ...", SlowNotice::kDelay);
        return openCamera(service, serial_);
    }();
    // The config is applied before recording and streaming start, so the whole file is taken with
    // it.
    if (!config_.empty()) applyConfig(*camera, config_);
    // Null for a camera that is not an EventCamera. Every later use checks it, and the loop then
    // relies on isConnected alone.
    auto* eventCamera = dynamic_cast<EventCamera*>(camera.get());

    camera->setStatisticsCallback([&rates](const EvCameraStatisticInfo& info) {
        rates.events.store(info.events);
        rates.bytes.store(info.bytes);
    });
    camera->setHealthCallback([&rates](const EvCameraHealthInfo& info) { rates.addHealth(info); });
    // This is the last point where Ctrl-C aborts without a file. After it, an interrupt ends the
    // recording through the loop.
    if (interrupt.raised()) throw CommandFailure("interrupted before the recording started");
    // Recording goes to the staged path, not output_. The file appears at output_ only through
    // commit().
    if (!camera->startRecording(staged.path())) throw CommandFailure("cannot write " + output_);
    // If streaming fails, recording is stopped and the camera closed before the throw, so no
    // half-started recording stays open.
    if (!camera->start()) {
        camera->stopRecording();
        camera->close();
        throw CommandFailure("camera " + serial_ + " did not start streaming");
    }
    std::cout << "Recording camera " << serial_ << " to " << output_
              << (durationUs ? " for " + secondsText(*durationUs) : std::string()) << " (Ctrl-C stops)" << std::endl;

    TerminalLine statusLine(interactiveStream());
    const Clock::time_point started = Clock::now();
    // Starting at `started` makes the first status line appear on the first pass.
    Clock::time_point nextStatus = started;
    Ending ending = Ending::Duration;
    while (true) {
        const Clock::duration elapsed = Clock::now() - started;
        // Without --duration this test never ends the loop. It runs before the interrupt test, so
        // a pass that meets both counts as a completed duration.
        if (durationUs && elapsed >= std::chrono::microseconds(*durationUs)) break;
        if (interrupt.raised()) {
            ending = Ending::Interrupted;
            break;
        }
        // A camera that is still connected but no longer streaming also counts as disconnected.
        if (!camera->isConnected() || (eventCamera && !eventCamera->isStreaming())) {
            ending = Ending::Disconnected;
            break;
        }
        if (Clock::now() >= nextStatus) {
            statusLine.draw(statusText(currentStatus(eventCamera, rates, elapsed)));
            // The next redraw time advances in fixed steps from the start, not from now. After a
            // stall, successive passes redraw until it catches up.
            nextStatus += kStatusPeriod;
        }
        std::this_thread::sleep_for(kPollPeriod);
    }
    // Taken once the loop has exited, so it can exceed --duration by up to the last poll's delay.
    const Clock::duration recorded = Clock::now() - started;
    statusLine.end();
    // The reason is taken before stop() and close() run, so it describes how streaming ended
    // rather than the shutdown.
    const std::string endReason = ending == Ending::Disconnected ? streamEndText(*camera, eventCamera) : std::string();

    // Order: stop streaming, stop recording, read the drop counters while the camera is still
    // open, then close.
    camera->stop();
    const bool complete = camera->stopRecording();
    const uint64_t droppedBytes = eventCamera ? eventCamera->getRecordingDroppedBytes() : 0;
    const uint64_t droppedBuffers = eventCamera ? eventCamera->getPipelineDroppedBuffers() : 0;
    camera->close();
    // A failed write leaves a file that is not the stream: it is not kept.
    if (!complete && droppedBytes == 0) throw CommandFailure("writing " + output_ + " failed (is the disk full?)");
    staged.commit();

    const uint64_t recordedUs =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(recorded).count());
    std::cout << "Recorded " << secondsText(recordedUs) << " to " << output_ << std::endl;
    // The disconnect and drop failures are thrown after commit and the summary line, so what was
    // recorded stays at output_.
    if (ending == Ending::Disconnected) {
        throw CommandFailure("camera " + serial_ + " stopped streaming: " + endReason + "; what came before is in " +
                             output_);
    }
    // Either counter above zero fails the command, even when the other is zero.
    if (droppedBytes > 0 || droppedBuffers > 0) {
        throw CommandFailure(output_ + " misses data: " + std::to_string(droppedBuffers) + " buffers dropped, " +
                             bytesText(droppedBytes) + " not written (the disk or the computer did not keep up)");
    }
}

}  // namespace vantrel::cli
