#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/base/utils/mutex.h"
#include "vantrel/driver/camera/base/batch_mode.h"
#include "vantrel/driver/camera/base/i_camera.h"
#include "vantrel/hal/common/interface.h"
#include "vantrel/hal/pipeline/data_pipeline.h"
#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/sensor/sensor.h"

namespace vantrel {

class BatchAssembler;
class HealthMonitor;
class RawRecorder;
class StatisticsReporter;

// A camera on top of the data pipeline: application callbacks and pulled
// batches (by count or time), start/stop/close ordering across sensor,
// pipeline, statistics and recording, and the firmware-upgrade wrapper. A
// concrete camera's init() builds the transport, register controller, sensor
// and pipeline.
//
// The sensor starts before the data path and stops after it. Statistics
// counters are attached to the decoder before the pipeline starts and detached
// after it stops. When streaming ends by itself (unplug, transfer error, a
// throwing callback) getNextBatch waiters are woken as by stop; the camera
// stays "running" until stop() or close().
//
// Threads: application threads call everything. Callbacks (event batches,
// triggers, statistics) run on the library's threads and may call any
// operation of this camera, stop() and close() included; those then do not
// wait for the thread they run on. Lifecycle operations (init, start, stop,
// close, recording, firmware upgrade) are serialised by lifecycleMutex_; on
// the library's own threads they give way to a start, stop, close or upgrade
// that is already running elsewhere (which may be waiting for those threads)
// by returning at once: stop and close then return true, the others false.
// membersMutex_ guards the pointers transport_ and pipeline_, which are
// copied out under it and used without it, and callbacksRegistered_.
class EventCamera : public ICamera {
public:
    static constexpr unsigned int kNotRegistered = 0xFFFFFFFF;

    EventCamera(CameraDescription description);
    ~EventCamera() override;

    // 0xFFFFFFFF / false without a pipeline (before init, after close).
    unsigned int registerEventBatchCallback(std::function<void(Event2D*, Event2D*)> callback) override;
    bool unregisterEventBatchCallback(unsigned int id) override;
    unsigned int registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback) override;
    bool unregisterTriggerInCallback(unsigned int id) override;

    // Waits for the next batch of the chosen mode. False at once without a
    // batch mode or while not streaming; true with an empty batch when
    // streaming ends (stop, close, end of stream) during the wait.
    bool getNextBatch(std::vector<Event2D>& batch) override;
    // Like getNextBatch, for callers that must not block for long and must
    // not lose the end of the stream: takes a completed batch nobody took
    // yet, or waits at most `timeout` for the next one; once streaming has
    // ended (stop, close, unplug, transfer error) it hands out the partially
    // filled batch, then answers Ended. Ended at once without a batch mode.
    BatchWait waitForBatch(std::vector<Event2D>& batch, std::chrono::milliseconds timeout);
    // Pulled batches replaced before anyone took them (the application was
    // slower than the batching), and the events they held; since the camera
    // was made, both modes together.
    uint64_t getMissedBatches() const;
    uint64_t getMissedBatchEvents() const;
    // A count or time of 0 is refused with an error; the setting stays.
    void setBatchEventsNum(unsigned long count) override;
    void setBatchEventsTime(unsigned long time) override;

    // Throws std::runtime_error "Camera is not inited" before init. False when
    // the data path cannot start (the sensor is stopped again).
    bool start() override;
    // False, with "Error stopping camera: %s" logged, when a step throws.
    bool stop() override;
    // Stops, ends a recording and releases tools, pipeline, sensor, register
    // controller and transport. Its result is stop()'s.
    bool close() override;

    // Throws "Camera is not inited" before init. Records from the next buffer.
    bool startRecording(const std::string& path) override;
    // False when the file is not the whole stream: a write failed, or data was
    // dropped because the disk or the callbacks could not keep up (the data
    // pipeline's queue was full while recording). True without a recording.
    bool stopRecording() override;

    void setStatisticsCallback(std::function<void(const EvCameraStatisticInfo&)> callback) override;
    // Records count everything since the camera was made (the first record
    // after a callback is set holds what happened before, configuration
    // included). A throwing callback ends streaming as a failed transfer does.
    void setHealthCallback(std::function<void(const EvCameraHealthInfo&)> callback) override;
    // The totals the health records are the changes of: what the current
    // pipeline and transport counted since init, and the recordings since
    // the camera was made. Any thread.
    EvCameraHealthInfo getHealthTotals() const;
    // Stops the camera, upgrades the firmware of a USB camera and closes the
    // camera; the device then re-enumerates. False for other transports.
    bool firmwareUpgrade(const std::string& path) override;
    // The same, reporting each stage ("erase", "write", "verify") to
    // `progress` on the calling thread as it goes: how far it got out of how
    // much (sectors for erase, bytes otherwise).
    using FirmwareUpgradeProgress = std::function<void(const std::string& stage, unsigned int done, unsigned int total)>;
    bool firmwareUpgrade(const std::string& path, FirmwareUpgradeProgress progress);

    // Started, and the stream has not ended by itself.
    bool isStreaming() const;
    // What ended the stream by itself ("the camera was unplugged", "the
    // data endpoint stalled and the stall could not be cleared (...)", "a USB
    // data transfer failed (...)", a failing callback); empty while streaming
    // or when the run was stopped before it ended by itself. Kept until the
    // next start.
    std::string getStreamEndReason() const;
    bool isRunning() const { return running_.load() == 1; }
    bool isInited() const { return inited_.load(); }
    // Bound of the recording queue (memory held by queued copies).
    void setRecordingQueueLimit(std::size_t bytes);
    // Bound of the data pipeline's queue (memory held by queued USB buffers);
    // kept for pipelines built by later inits.
    void setPipelineQueueLimit(std::size_t bytes);
    // Buffers the data pipeline dropped because its queue was full (since init).
    uint64_t getPipelineDroppedBuffers() const override;
    // Memory held by buffers waiting in the data pipeline's queue (0 without a pipeline).
    std::size_t getPipelineQueuedBytes() const;
    // Memory held by copies waiting to be written to the recording, and the
    // bytes the current (or last) recording dropped because its queue was full.
    std::size_t getRecordingQueuedBytes() const;
    uint64_t getRecordingDroppedBytes() const;

protected:
    // Serialises lifecycle operations; see the class comment. The lock is not
    // held (tests false) when the caller, on a library thread, must give way.
    std::unique_lock<std::recursive_mutex> lockLifecycle();

    // For init(), under the lifecycle lock.
    void setTransport(std::shared_ptr<Interface> transport);
    void setPipeline(std::shared_ptr<DataPipeline> pipeline);
    std::shared_ptr<Interface> transport() const;
    std::shared_ptr<DataPipeline> pipeline() const;

    std::shared_ptr<RegisterController> registerController_;
    std::unique_ptr<Sensor> sensor_;
    std::atomic<bool> inited_{false};

private:
    bool stopLocked();
    bool closeLocked();
    bool stopRecordingLocked();
    bool onLibraryThread() const;
    void onStreamEnded();

    std::unique_ptr<BatchAssembler> batches_;
    std::unique_ptr<RawRecorder> recorder_;
    std::unique_ptr<StatisticsReporter> statistics_;
    std::unique_ptr<HealthMonitor> health_;

    std::recursive_mutex lifecycleMutex_;
    // Start, stop, close or firmware upgrades in progress (they may join the
    // library's threads): callbacks that want a lifecycle operation then
    // return instead of waiting for them.
    std::atomic<int> joining_{0};
    std::atomic<int32_t> running_{0};
    std::atomic<std::size_t> pipelineQueueLimit_;
    // Bytes the data pipeline had dropped when the recording started; under
    // the lifecycle lock.
    uint64_t pipelineDropsAtRecordingStart_ = 0;

    mutable Mutex membersMutex_;
    std::shared_ptr<Interface> transport_ VANTREL_GUARDED_BY(membersMutex_);
    std::shared_ptr<DataPipeline> pipeline_ VANTREL_GUARDED_BY(membersMutex_);
    // The camera's own callbacks are in pipeline_: registered at its first start.
    bool callbacksRegistered_ VANTREL_GUARDED_BY(membersMutex_) = false;
};

}  // namespace vantrel
