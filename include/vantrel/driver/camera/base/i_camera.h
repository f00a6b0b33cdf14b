#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vantrel/base/define/types.h"
#include "vantrel/hal/data_stream/raw_event_stream_format.h"
#include "vantrel/hal/tools/camera_tool.h"

namespace vantrel {

// What applications hold for an open camera: callbacks for event batches and
// trigger events or pulled batches, streaming, recording, statistics, and the
// camera's tools.
//
// The virtual operations of this class answer "not available"; a concrete
// camera overrides them. The tool operations work on `tools`, which the
// concrete camera fills when it is brought up.
//
// Threads: the tool and configuration operations run on the caller's thread
// and take no lock; callers serialise configuration of one camera.
// What importCameraConfig made of each value of a configuration file.
struct ConfigImportReport {
    // "Tool.parameter" of each value a tool took, in the order it took them.
    std::vector<std::string> applied;
    // Each value (or tool) not applied, with the reason, for example
    // "ROI.width = 5000: refused by the tool" or "Rio: no tool of that name".
    std::vector<std::string> refused;
};

class ICamera {
public:
    ICamera(CameraDescription description);
    virtual ~ICamera();

    ICamera(const ICamera&) = delete;
    ICamera& operator=(const ICamera&) = delete;

    // The description the camera was created from; reading it touches no device.
    const CameraDescription& getDescription() const { return description; }

    virtual bool isConnected() const = 0;
    // 0xFFFFFFFF: not registered.
    virtual unsigned int registerEventBatchCallback(std::function<void(Event2D*, Event2D*)> callback);
    virtual bool unregisterEventBatchCallback(unsigned int id);
    virtual unsigned int registerTriggerInCallback(std::function<void(const EventTriggerIn&)> callback);
    virtual bool unregisterTriggerInCallback(unsigned int id);
    virtual bool getNextBatch(std::vector<Event2D>& batch);
    virtual void setBatchEventsNum(unsigned long count);
    // Microseconds.
    virtual void setBatchEventsTime(unsigned long time);
    virtual bool start();
    virtual bool stop();
    virtual bool close();
    virtual bool startRecording(const std::string& path);
    // Does nothing, here and in every camera.
    virtual void setFileCacheTime(unsigned short, const std::string&);
    virtual bool stopRecording();
    virtual int getWidth() = 0;
    virtual int getHeight() = 0;
    virtual void setStatisticsCallback(std::function<void(const EvCameraStatisticInfo&)> callback);
    virtual bool firmwareUpgrade(const std::string& path);
    virtual bool init() = 0;
    virtual RawEventStreamFormat getRawEventStreamFormat() = 0;
    // Buffers of the stream that the camera dropped because its callbacks did
    // not keep up (its data queue was full) since it was brought up; a
    // recording made meanwhile misses them. 0 here and for cameras without a
    // data queue.
    virtual uint64_t getPipelineDroppedBuffers() const;
    // Once a second while streaming, beside the statistics, the health of the
    // stream over that second (EvCameraHealthInfo), on the same library
    // thread, and a last record at stop when anything changed since the one
    // before. An empty function switches records off; while none is set, the
    // counts accumulate for the first record after one is. Does nothing here;
    // cameras that stream override it.
    virtual void setHealthCallback(std::function<void(const EvCameraHealthInfo&)> callback);

    // The tool of that kind; null, with an error, when the camera has none.
    std::shared_ptr<CameraTool> getTool(ToolType type) const;
    // The first tool (by kind) whose display name is exactly `name`; null when none.
    std::shared_ptr<CameraTool> getTool(const std::string& name) const;
    // Throws std::runtime_error "Tool not found" when the camera has no such tool.
    ToolInfo getToolInfo(ToolType type) const;
    // Every tool's information, by kind.
    std::vector<ToolInfo> getToolsInfo() const;

    // Writes every parameter of every tool to a JSON file. False when the
    // file cannot be written.
    bool exportCameraConfig(const std::string& path);
    // Applies a JSON file written by exportCameraConfig. Each parameter goes
    // through its tool's validation; a parameter the tool refuses is tried
    // once more after the tool's other parameters, so that values checked
    // against each other (a window, a frequency band) restore from any state.
    // Not transactional: what was applied stays applied.
    // False when the file cannot be read, holds a number beyond the range of
    // a double or is not a JSON object; a syntax error throws
    // nlohmann::json::parse_error. Either happens before any tool is changed.
    bool importCameraConfig(const std::string& path);
    // The same, filling `report` (emptied first) with what was applied and
    // what was not, and why.
    bool importCameraConfig(const std::string& path, ConfigImportReport& report);

protected:
    CameraDescription description;
    // At most one tool per kind, ordered by kind. Shared: an application that
    // keeps a tool keeps it alive after the camera dropped it.
    std::map<ToolType, std::shared_ptr<CameraTool>> tools;
};

}  // namespace vantrel
