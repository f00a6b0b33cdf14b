/*
 * Ties a transport, a data pipeline, an optional sensor and the batch, recording, statistics and
 * health helpers into one camera with a start, stop, close and recording lifecycle. Decoded events
 * reach the batch assembler and raw buffers reach the recorder through callbacks that start
 * registers once per pipeline; getNextBatch and waitForBatch drain the assembler. membersMutex_
 * guards the transport, the pipeline and the registration flag, while lifecycleMutex_ serialises
 * the lifecycle calls. start and startRecording throw unless inited_ was set, and close undoes
 * everything and clears it. Callbacks run on library threads, so lockLifecycle lets them call back
 * in without deadlocking against a thread that is joining them.
 */
#include "vantrel/driver/camera/base/event_camera.h"

#include <exception>
#include <stdexcept>
#include <thread>
#include <utility>

#include "driver/camera/base/batch_assembler.h"
#include "driver/camera/base/health_monitor.h"
#include "driver/camera/base/raw_recorder.h"
#include "driver/camera/base/statistics_reporter.h"
#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/hal/common/usb_interface.h"
#include "vantrel/hal/data_stream/decoder.h"
#include "vantrel/hal/pipeline/data_pipeline.h"
#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/sensor/sensor.h"

namespace vantrel {

namespace {
// Marks, for as long as it lives, an operation that may wait for the
// library's threads (start joins a run that ended by itself; stop, close and
// upgrades join the running ones).
class JoiningMark {
public:
    // lockLifecycle reads this count from library threads: while any mark lives, it gives up
    // instead of waiting for the lock.
    explicit JoiningMark(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
    ~JoiningMark() { count_.fetch_sub(1); }

private:
    std::atomic<int>& count_;
};
}  // namespace

// The health monitor reads its totals through getHealthTotals on this object. Both failure
// handlers look up the pipeline when they fire, so they abort whichever pipeline is set then, and
// they do nothing when none is set.
EventCamera::EventCamera(CameraDescription description)
    : ICamera(std::move(description)),
      batches_(std::make_unique<BatchAssembler>()),
      recorder_(std::make_unique<RawRecorder>()),
      statistics_(std::make_unique<StatisticsReporter>()),
      health_(std::make_unique<HealthMonitor>([this] { return getHealthTotals(); })),
      pipelineQueueLimit_(DataPipeline::kDefaultQueueLimitBytes) {
    // A throwing statistics or health callback ends streaming as a failed transfer does.
    statistics_->setFailureHandler([this](const char* reason) {
        if (auto pipeline = this->pipeline()) {
            pipeline->abortStream(std::string("statistics callback failed: ") + reason);
        }
    });
    health_->setFailureHandler([this](const char* reason) {
        if (auto pipeline = this->pipeline()) {
            pipeline->abortStream(std::string("health callback failed: ") + reason);
        }
    });
    // Health records follow each statistics report, on its thread.
    statistics_->setPeriodListener(health_->reporter());
}

EventCamera::~EventCamera() { close(); }

// Off library threads this blocks as usual. On a library thread it spins with try_lock and yields
// between attempts. If any lifecycle operation holds a JoiningMark, it returns a lock that owns
// nothing. Callers read that as refused: start and the recording calls return false, while stop
// and close return true.
std::unique_lock<std::recursive_mutex> EventCamera::lockLifecycle() {
    if (!onLibraryThread()) {
        return std::unique_lock<std::recursive_mutex>(lifecycleMutex_);
    }
    // A lifecycle operation on another thread may be waiting for this very
    // thread: never block behind it.
    std::unique_lock<std::recursive_mutex> lock(lifecycleMutex_, std::try_to_lock);
    while (!lock.owns_lock()) {
        if (joining_.load() > 0) {
            return lock;
        }
        std::this_thread::yield();
        lock.try_lock();
    }
    return lock;
}

// These are the threads that run user and statistics callbacks, and a lifecycle operation may be
// joining one of them.
bool EventCamera::onLibraryThread() const {
    return DataPipeline::onAnyProcessingThread() || statistics_->onReporterThread();
}

void EventCamera::setTransport(std::shared_ptr<Interface> transport) {
    MutexLock lock(membersMutex_);
    transport_ = std::move(transport);
}

// The stream-end hook and the queue limit are applied before the pipeline is published. Clearing
// callbacksRegistered_ makes the next start register the batch and recording taps on the new
// pipeline.
void EventCamera::setPipeline(std::shared_ptr<DataPipeline> pipeline) {
    if (pipeline) {
        pipeline->setStreamEndCallback([this] { onStreamEnded(); });
        pipeline->setQueueLimit(pipelineQueueLimit_.load());
    }
    std::shared_ptr<DataPipeline> previous;
    {
        MutexLock lock(membersMutex_);
        previous = std::exchange(pipeline_, std::move(pipeline));
        callbacksRegistered_ = false;
    }
    // `previous` is destroyed here, outside the lock: that joins its thread.
}

std::shared_ptr<Interface> EventCamera::transport() const {
    MutexLock lock(membersMutex_);
    return transport_;
}

std::shared_ptr<DataPipeline> EventCamera::pipeline() const {
    MutexLock lock(membersMutex_);
    return pipeline_;
}

// The id comes from the pipeline held at this moment. It returns kNotRegistered while no pipeline
// is set.
unsigned int EventCamera::registerEventBatchCallback(std::function<void(Event2D*, Event2D*)> callback) {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->registerEventCallback(std::move(callback)) : kNotRegistered;
}

bool EventCamera::unregisterEventBatchCallback(unsigned int id) {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->unregisterEventCallback(id) : false;
}

unsigned int EventCamera::registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback) {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->registerTriggerCallback(std::move(callback)) : kNotRegistered;
}

bool EventCamera::unregisterTriggerInCallback(unsigned int id) {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->unregisterTriggerCallback(id) : false;
}

bool EventCamera::getNextBatch(std::vector<Event2D>& batch) { return batches_->nextBatch(batch); }

BatchWait EventCamera::waitForBatch(std::vector<Event2D>& batch, std::chrono::milliseconds timeout) {
    return batches_->waitBatch(batch, timeout);
}

uint64_t EventCamera::getMissedBatches() const { return batches_->missedBatches(); }

uint64_t EventCamera::getMissedBatchEvents() const { return batches_->missedEvents(); }

std::string EventCamera::getStreamEndReason() const {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->getStreamEndReason() : std::string();
}

void EventCamera::setBatchEventsNum(unsigned long count) { batches_->setBatchSize(count); }

void EventCamera::setBatchEventsTime(unsigned long time) { batches_->setBatchTime(time); }

// True only while a start is in effect and the current pipeline still streams. A stream that ended
// by itself turns this false through the pipeline, even though running_ stays at 1.
bool EventCamera::isStreaming() const {
    auto pipeline = this->pipeline();
    return running_.load() == 1 && pipeline && pipeline->isStreaming();
}

// Only the batch assembler is told the stream ended. running_ is left unchanged.
void EventCamera::onStreamEnded() {
    // Runs on the processing thread; the source or the pipeline logged why.
    batches_->setStreaming(false);
}

bool EventCamera::start() {
    auto lock = lockLifecycle();
    if (!lock) {
        return false;
    }
    if (!inited_.load()) {
        throw std::runtime_error("Camera is not inited");
    }
    if (running_.load() == 1) {
        return true;
    }
    // Taken before pipeline->stop() below, which may wait for a processing thread that is itself
    // blocked in lockLifecycle.
    JoiningMark mark(joining_);
    auto pipeline = this->pipeline();
    if (!pipeline) {
        VLOG_ERROR("Camera has no data pipeline");
        return false;
    }
    {
        MutexLock members(membersMutex_);
        // Registration happens once per pipeline and under membersMutex_, so it cannot interleave
        // with setPipeline clearing the flag.
        if (!callbacksRegistered_) {
            pipeline->registerEventCallback([this](Event2D* first, Event2D* last) { batches_->addEvents(first, last); });
            // The recording tap: copies each buffer while recording is on. The
            // decoder has decoded everything before the buffer, so it knows the
            // state a recording that starts here must open with.
            pipeline->registerRawBufferCallback([this, source = pipeline.get()](const std::vector<uint8_t>& buffer) {
                // The decoder is fetched for each buffer rather than captured once.
                recorder_->enqueue(buffer.data(), buffer.size(), source->getDecoder());
            });
            callbacksRegistered_ = true;
        }
    }

    // A stop made from a callback could not wait for the processing thread it
    // ran on; that thread may still be finishing its buffer with the decoder.
    // Stopping the stopped pipeline waits for it before the decoder is touched.
    pipeline->stop();
    // The step is marked running and the assembler streaming before the pipeline starts. A failed
    // start below undoes these steps in reverse.
    running_.store(1);
    batches_->setStreaming(true);
    if (sensor_) {
        sensor_->startStreaming();
    }
    Decoder* decoder = pipeline->getDecoder();
    if (decoder) {
        // The counters are zeroed and attached before the pipeline runs, so the statistics cover
        // this start only.
        statistics_->resetCounters();
        decoder->counters = &statistics_->counters();
    }
    pipeline->start();
    if (!pipeline->isRunning()) {
        VLOG_ERROR("Camera could not start its data pipeline");
        if (decoder) {
            decoder->counters = nullptr;
        }
        if (sensor_) {
            sensor_->stopStreaming();
        }
        running_.store(0);
        batches_->setStreaming(false);
        return false;
    }
    // The statistics thread starts only once the pipeline is known to be running.
    statistics_->start();
    VLOG_INFO("Camera started successfully");
    return true;
}

bool EventCamera::stop() {
    auto lock = lockLifecycle();
    if (!lock) {
        return true;
    }
    return stopLocked();
}

// Returns true without doing anything if the camera is not inited or not running. Clearing
// running_ first makes isStreaming false at once. Statistics stop before the pipeline, and the
// counters are detached only after the pipeline has stopped. An exception is logged and makes the
// result false, but the assembler is still told streaming ended.
bool EventCamera::stopLocked() {
    if (!inited_.load() || running_.load() != 1) {
        return true;
    }
    JoiningMark mark(joining_);
    running_.store(0);
    bool result = true;
    try {
        statistics_->stop();
        if (auto pipeline = this->pipeline()) {
            pipeline->stop();
            if (Decoder* decoder = pipeline->getDecoder()) {
                decoder->counters = nullptr;
            }
        }
        // After the pipeline stopped, so that the reports add up to everything decoded.
        statistics_->finalReport();
        if (sensor_) {
            sensor_->stopStreaming();
        }
    } catch (const std::exception& e) {
        VLOG_ERROR("Error stopping camera: %s", e.what());
        result = false;
    }
    batches_->setStreaming(false);
    return result;
}

bool EventCamera::close() {
    auto lock = lockLifecycle();
    if (!lock) {
        return true;
    }
    return closeLocked();
}

// Returns the result of stopLocked unless teardown throws. In that case it returns false early,
// and inited_ stays set. Recording is stopped while the pipeline still exists, because
// stopRecordingLocked reads its drop count. The pipeline is released, which joins its thread,
// before the sensor, the register controller and the transport go.
bool EventCamera::closeLocked() {
    JoiningMark mark(joining_);
    const bool result = stopLocked();
    try {
        stopRecordingLocked();
        tools.clear();
        setPipeline(nullptr);
        sensor_.reset();
        registerController_.reset();
        std::shared_ptr<Interface> transport;
        {
            MutexLock members(membersMutex_);
            // The transport is moved out under the lock so that transport() returns null from here
            // on. It is closed outside the lock.
            transport = std::move(transport_);
        }
        if (transport) {
            transport->close();
        }
        batches_->clear();
        batches_->setStreaming(false);
    } catch (const std::exception& e) {
        VLOG_ERROR("Error closing camera: %s", e.what());
        return false;
    }
    statistics_->resetCounters();
    running_.store(0);
    inited_.store(false);
    return result;
}

// An ongoing recording counts as success. The file header takes the pipeline's last timestamp, or
// 0 without a pipeline. The pipeline's drop count is saved so that stopRecordingLocked can measure
// losses during this recording.
bool EventCamera::startRecording(const std::string& path) {
    auto lock = lockLifecycle();
    if (!lock) {
        return false;
    }
    if (!inited_.load()) {
        throw std::runtime_error("Camera is not inited");
    }
    if (recorder_->isRecording()) {
        VLOG_WARN("Recording already started.");
        return true;
    }
    auto pipeline = this->pipeline();
    EvFileInfo info;
    info.serialNumber = description.serial_number;
    info.startTimestamp = pipeline ? pipeline->getLastTimestamp() : 0;
    pipelineDropsAtRecordingStart_ = pipeline ? pipeline->getDroppedBytes() : 0;
    return recorder_->start(path, generateEvFileHeader(info));
}

bool EventCamera::stopRecording() {
    auto lock = lockLifecycle();
    if (!lock) {
        return false;
    }
    return stopRecordingLocked();
}

// When nothing was recording, it returns whatever the recorder's stop gave. Otherwise any pipeline
// drops since startRecording mark the file incomplete. For example, 4096 dropped bytes at start
// and 6144 at stop give 2048 lost bytes and a false result.
bool EventCamera::stopRecordingLocked() {
    const bool recording = recorder_->isRecording();
    bool complete = recorder_->stop();
    if (!recording) {
        return complete;
    }
    // Buffers the pipeline dropped never reached the recording tap. Counted
    // once the recorder takes nothing more, so that no loss goes unseen.
    auto pipeline = this->pipeline();
    const uint64_t lost = pipeline ? pipeline->getDroppedBytes() - pipelineDropsAtRecordingStart_ : 0;
    if (lost > 0) {
        VLOG_ERROR("Recording is missing %llu bytes of the stream: the data pipeline dropped them while its queue "
                   "was full",
                   static_cast<unsigned long long>(lost));
        complete = false;
    }
    return complete;
}

void EventCamera::setRecordingQueueLimit(std::size_t bytes) { recorder_->setQueueLimit(bytes); }

// The limit is stored so that a pipeline set later gets it too, and it is applied at once to the
// current pipeline.
void EventCamera::setPipelineQueueLimit(std::size_t bytes) {
    pipelineQueueLimit_.store(bytes);
    if (auto pipeline = this->pipeline()) {
        pipeline->setQueueLimit(bytes);
    }
}

uint64_t EventCamera::getPipelineDroppedBuffers() const {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->getDroppedBuffers() : 0;
}

std::size_t EventCamera::getPipelineQueuedBytes() const {
    auto pipeline = this->pipeline();
    return pipeline ? pipeline->getQueuedBytes() : 0;
}

std::size_t EventCamera::getRecordingQueuedBytes() const { return recorder_->queuedBytes(); }

uint64_t EventCamera::getRecordingDroppedBytes() const { return recorder_->droppedBytes(); }

void EventCamera::setStatisticsCallback(std::function<void(const EvCameraStatisticInfo&)> callback) {
    statistics_->setCallback(std::move(callback));
}

void EventCamera::setHealthCallback(std::function<void(const EvCameraHealthInfo&)> callback) {
    health_->setCallback(std::move(callback));
}

// These are running totals, which the health monitor turns into per-period changes. Pipeline
// fields stay 0 without a pipeline, and control counts are read only when the transport is a
// UsbInterface.
EvCameraHealthInfo EventCamera::getHealthTotals() const {
    EvCameraHealthInfo totals;
    if (auto pipeline = this->pipeline()) {
        totals.bytes = pipeline->getDecodedBytes();
        totals.events = pipeline->getDispatchedEvents();
        totals.pipeline_dropped_buffers = pipeline->getDroppedBuffers();
        totals.pipeline_dropped_bytes = pipeline->getDroppedBytes();
        const TransferCounts transfers = pipeline->getSourceTransferCounts();
        totals.usb_transfers = transfers.transfers;
        totals.usb_empty_transfers = transfers.emptyTransfers;
        totals.usb_timeouts = transfers.timeouts;
        totals.usb_transfer_errors = transfers.errors;
        totals.usb_stalls_cleared = transfers.stallsCleared;
        const DecodeAnomalies anomalies = pipeline->getDecoderAnomalies();
        totals.time_backwards = anomalies.timeBackwards;
        totals.time_jumps = anomalies.timeJumps;
        totals.unusable_words = anomalies.unusableWords;
    }
    if (auto usb = std::dynamic_pointer_cast<UsbInterface>(transport())) {
        totals.control_errors = usb->controlFailures();
        totals.control_slow = usb->slowControlAnswers();
    }
    totals.recording_dropped_bytes = recorder_->totalDroppedBytes();
    totals.missed_batches = batches_->missedBatches();
    return totals;
}

bool EventCamera::firmwareUpgrade(const std::string& path) { return firmwareUpgrade(path, nullptr); }

// Works only over a USB transport and stops a running camera first. On success the camera is
// closed, and must be reopened after the device re-enumerates. On failure it stays open and
// stopped.
bool EventCamera::firmwareUpgrade(const std::string& path, FirmwareUpgradeProgress progress) {
    auto lock = lockLifecycle();
    if (!lock) {
        return false;
    }
    // Held for the whole call: close() below releases the camera's own reference.
    auto usb = std::dynamic_pointer_cast<UsbInterface>(transport());
    if (!usb) {
        return false;
    }
    JoiningMark mark(joining_);
    if (running_.load() == 1 && !stopLocked()) {
        VLOG_ERROR("Failed to stop camera before firmware upgrade.");
        return false;
    }
    VLOG_INFO("Current firmware version: %s", usb->fwGetVersion().c_str());
    const bool upgraded = usb->fwUpgrade(path, true, true, std::move(progress));
    if (upgraded) {
        if (!closeLocked()) {
            VLOG_WARN("Firmware upgrade succeeded, but camera state cleanup failed.");
        }
        VLOG_INFO("Firmware upgrade succeeded. Re-open the camera after USB re-enumeration.");
    }
    return upgraded;
}

}  // namespace vantrel
