// vantrel.list_cameras, vantrel.open_camera and vantrel.Camera.

#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding_support.h"
#include "bindings.h"
#include "event_arrays.h"
#include "tool_binding.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/event_camera.h"

namespace vantrel::python {

namespace py = pybind11;

namespace {

// The id returned by registerEventBatchCallback and registerTriggerInCallback when they registered
// nothing; onEvents() and onTrigger() turn it into vantrel.Error.
constexpr unsigned int kNotRegistered = 0xFFFFFFFF;

class PyCamera;

// The process's camera service. The service takes no lock of its own: mutex
// serialises its calls, taken without the GIL. `cameras` finds the Python
// camera of an open library camera, so that opening it again gives the same
// object; it is touched only with the GIL.
struct ServiceHandle {
    std::mutex mutex;
    EvCameraService service;
    std::map<const ICamera*, std::weak_ptr<PyCamera>> cameras;

    // The shared_ptr itself is allocated once and never destroyed, so static destruction at
    // process exit never destroys the service through it. Only shutDownCameras() empties it.
    static std::shared_ptr<ServiceHandle>& current() {
        static auto* handle = new std::shared_ptr<ServiceHandle>();
        return *handle;
    }
    // Creates the service on first use, and again after shutDownCameras() has emptied the handle.
    static std::shared_ptr<ServiceHandle> get() {
        auto& handle = current();
        if (!handle) handle = std::make_shared<ServiceHandle>();
        return handle;
    }
};

// What a camera shares with the callbacks it hands to the library, which may
// outlive the Python object.
struct CallbackState {
    // The first exception a Python callback raised; touched with the GIL.
    PendingPythonError pending;
    // Taken on the statistics thread without the GIL, and by lastRecord() through
    // lockReleasingGil(). Neither side holds the GIL while it waits for the mutex.
    std::mutex statisticsMutex;
    std::optional<EvCameraStatisticInfo> statistics;  // guarded by statisticsMutex
    std::optional<EvCameraHealthInfo> health;         // guarded by statisticsMutex
};

// Runs `invoke` (which calls a Python callback) with the GIL on a library
// thread. An exception the callback raises is kept for the application's
// thread and thrown on as a C++ exception, so that the library ends streaming
// as for any failing callback.
template <typename Invoke>
void callFromLibraryThread(CallbackState& state, Invoke&& invoke) {
    // While the interpreter finalizes, the Python callback is skipped and the library sees the
    // callback as having succeeded.
    if (!interpreterRunning()) return;
    // Library threads do not hold the GIL, so it is acquired for the whole invocation and released
    // by `gil` during unwinding as well.
    py::gil_scoped_acquire gil;
    try {
        invoke();
    } catch (py::error_already_set& error) {
        const std::string text = error.what();
        state.pending.keep(std::move(error));
        throw std::runtime_error("Python callback raised " + text);
    } catch (const std::exception& error) {
        PyErr_SetString(PyExc_RuntimeError, error.what());
        state.pending.keep(py::error_already_set());
        throw;
    }
}

// A library callback for one-second records (statistics, health): keeps the
// last record in `last` for the camera's property and hands each record to
// the Python callback, when there is one.
template <typename Record>
std::function<void(const Record&)> recordKeeper(std::shared_ptr<CallbackState> state,
                                                std::optional<Record> CallbackState::*last, py::object callback,
                                                const char* what) {
    // The check runs on the registering thread, so a non-callable gives TypeError at once instead
    // of failing later on the statistics thread.
    if (!callback.is_none() && !PyCallable_Check(callback.ptr())) {
        throw py::type_error(std::string("the ") + what + " callback must be callable or None");
    }
    // The PythonReference lets the library copy and destroy the returned std::function without the
    // GIL. An empty optional means no Python call is made.
    std::optional<PythonReference> reference;
    if (!callback.is_none()) reference.emplace(std::move(callback));
    // `state` is captured by shared_ptr, so the stored record and `pending` stay valid even after
    // the PyCamera has gone.
    return [reference, state, last](const Record& record) {
        {
            // The record is stored before the callback runs, so the statistics and health
            // properties are updated even when there is no callback or the callback raises.
            std::lock_guard<std::mutex> lock(state->statisticsMutex);
            (*state).*last = record;
        }
        if (reference) callFromLibraryThread(*state, [&] { reference->get()(py::cast(record)); });
    };
}

class PyCamera : public std::enable_shared_from_this<PyCamera> {
public:
    // events_ is null when the camera is not an EventCamera. In that case batches use
    // blockingNextBatch(), the missed counters read 0 and firmware_upgrade is refused.
    PyCamera(std::shared_ptr<ICamera> camera, std::shared_ptr<ServiceHandle> service)
        : camera_(std::move(camera)),
          events_(dynamic_cast<EventCamera*>(camera_.get())),
          service_(std::move(service)),
          state_(std::make_shared<CallbackState>()),
          configuration_(std::make_shared<std::mutex>()) {
        // Installing keepers without a Python callback from the start fills the statistics and
        // health properties even if on_statistics/on_health is never called.
        setStatisticsCallback(py::none());
        setHealthCallback(py::none());
    }

    // By the time this runs, the last shared_ptr is gone, so this wrapper's own entry is expired.
    // An entry that openCamera() replaced with a newer, live wrapper is left in place.
    ~PyCamera() {
        // A later wrapper of the same camera may have taken the entry.
        auto entry = service_->cameras.find(camera_.get());
        if (entry != service_->cameras.end() && entry->second.expired()) service_->cameras.erase(entry);
        // Closes the library camera unless close() or a firmware upgrade already marked it closed.
        shutDown();
    }

    // Closes the library camera (once); never throws.
    void shutDown() {
        // closed_ is set before the close, so the destructor, a later close() or shutDownCameras()
        // never close the library camera twice.
        if (closed_) return;
        closed_ = true;
        // The GIL is released around the close: library threads acquire it in callbacks, so
        // holding it here could keep them from finishing.
        py::gil_scoped_release released;
        camera_->close();
    }

    void start() {
        prepareCall();
        // This outer LibraryCall makes the one inside withoutGil() nested. The held lines
        // therefore stay held until fail() can drop the ones it reports, and reach the log only
        // when this scope ends.
        LibraryCall call;
        if (!withoutGil([&] { return camera_->start(); })) call.fail("the camera did not start");
    }

    void stop() {
        prepareCall();
        LibraryCall call;
        if (!withoutGil([&] { return camera_->stop(); })) call.fail("the camera did not stop");
    }

    void close() {
        // closed_ is set before closing, so a close that fails or raises still counts as done, and
        // the destructor will not close again.
        if (!closed_) {
            closed_ = true;
            LibraryCall call;
            const bool closedCleanly = withoutGil([&] { return camera_->close(); });
            // A callback's exception is raised before the "did not close cleanly" reason, so it
            // takes precedence.
            state_->pending.raiseIfAny();
            if (!closedCleanly) call.fail("the camera did not close cleanly");
            return;
        }
        // A repeated close only re-raises a callback error that is still pending, if any.
        state_->pending.raiseIfAny();
    }

    bool closed() const { return closed_; }

    // Sets the batch mode and returns the size to reserve for each batch.
    size_t chooseBatches(std::optional<uint64_t> count, std::optional<uint64_t> timeUs) {
        prepareCall();
        // Exactly one of the two must be given: both present or both absent gives TypeError.
        if (count.has_value() == timeUs.has_value()) {
            throw py::type_error("batches() takes exactly one of count= and time_us=");
        }
        if ((count && *count == 0) || (timeUs && *timeUs == 0)) {
            throw py::value_error("a batch must hold at least one event or one microsecond");
        }
        withoutGil([&] {
            if (count) {
                camera_->setBatchEventsNum(static_cast<unsigned long>(*count));
            } else {
                camera_->setBatchEventsTime(static_cast<unsigned long>(*timeUs));
            }
        });
        // The reserve is the count capped at 2^24 events, so an enormous count does not allocate
        // up front. For example, count=1000 reserves 1000, while count=10**9 reserves 16777216.
        // Time-based batches reserve 0.
        return count ? static_cast<size_t>(std::min<uint64_t>(*count, 1u << 24)) : 0;
    }

    // The next batch; nothing when the stream has ended (or never started)
    // and its last, partially filled batch was handed out. The wait is cut
    // into short waits without the GIL, between which signals are handled:
    // Ctrl-C raises KeyboardInterrupt however long the batch takes to fill.
    std::optional<py::array> nextBatch(size_t reserve) {
        // A callback's exception is raised even on a closed camera, before the closed check
        // returns nothing.
        state_->pending.raiseIfAny();
        if (closed_) return std::nullopt;
        // The camera fills the vector it gets in exchange next.
        std::vector<Event2D> batch = recycledEventStorage();
        if (!events_) return blockingNextBatch(std::move(batch), reserve);
        for (;;) {
            const BatchWait found = withoutGil([&] {
                // Reserving inside the released section keeps allocation off the GIL.
                batch.reserve(reserve);
                // Each round waits at most kSignalPollPeriod (100 ms), so a signal is noticed
                // within about that long.
                return events_->waitForBatch(batch, kSignalPollPeriod);
            });
            state_->pending.raiseIfAny();
            if (found == BatchWait::Batch) return eventArray(std::move(batch));
            if (found == BatchWait::Ended) return std::nullopt;
            // PyErr_CheckSignals() runs Python's signal handlers. A nonzero result means one of
            // them raised (KeyboardInterrupt for Ctrl-C), and that error is thrown to Python.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // The GIL was released during the wait, so another Python thread may have closed the
            // camera in the meantime.
            if (closed_) return std::nullopt;
        }
    }

    // Both counters read 0 for a camera that is not an EventCamera.
    uint64_t missedBatches() const { return events_ ? events_->getMissedBatches() : 0; }
    uint64_t missedEvents() const { return events_ ? events_->getMissedBatchEvents() : 0; }

    unsigned int onEvents(py::function callback) {
        prepareCall();
        LibraryCall call;
        // The reference is made while the GIL is still held; every copy of the lambda the library
        // keeps shares it.
        PythonReference reference(std::move(callback));
        auto state = state_;
        const unsigned int id = withoutGil([&] {
            // Each delivery hands the callback an array copied from [first, last), so the callback
            // may keep it after the library reuses its buffer.
            return camera_->registerEventBatchCallback([reference, state](Event2D* first, Event2D* last) {
                callFromLibraryThread(*state, [&] { reference.get()(copyEventArray(first, last)); });
            });
        });
        // fail() uses the errors the library logged during registration, with this text as the
        // fallback.
        if (id == kNotRegistered) call.fail("the camera has no data path");
        return id;
    }

    unsigned int onTrigger(py::function callback) {
        prepareCall();
        LibraryCall call;
        PythonReference reference(std::move(callback));
        auto state = state_;
        const unsigned int id = withoutGil([&] {
            return camera_->registerTriggerInCallback([reference, state](const EventTriggerIn& trigger) {
                callFromLibraryThread(*state, [&] { reference.get()(triggerRecord(trigger)); });
            });
        });
        if (id == kNotRegistered) call.fail("the camera has no data path");
        return id;
    }

    void removeEventsCallback(unsigned int id) {
        prepareCall();
        // There is no outer LibraryCall: an unknown id becomes ValueError rather than
        // vantrel.Error, and any logged lines are forwarded when withoutGil() ends.
        if (!withoutGil([&] { return camera_->unregisterEventBatchCallback(id); })) {
            throw py::value_error("no events callback has the id " + std::to_string(id));
        }
    }

    void removeTriggerCallback(unsigned int id) {
        prepareCall();
        if (!withoutGil([&] { return camera_->unregisterTriggerInCallback(id); })) {
            throw py::value_error("no trigger callback has the id " + std::to_string(id));
        }
    }

    void record(const std::filesystem::path& path) {
        prepareCall();
        LibraryCall call;
        // The path is handed over as path.string(); fail() reports the library's logged reason,
        // else "cannot record to" the path.
        if (!withoutGil([&] { return camera_->startRecording(path.string()); })) {
            call.fail("cannot record to " + path.string());
        }
    }

    void stopRecording() {
        prepareCall();
        LibraryCall call;
        if (!withoutGil([&] { return camera_->stopRecording(); })) {
            call.fail("the recording is incomplete");
        }
    }

    py::object statistics() { return lastRecord(&CallbackState::statistics); }
    py::object health() { return lastRecord(&CallbackState::health); }

    // There is no closed check here, because the constructor calls this too; onStatistics() adds
    // prepareCall(). Passing None keeps the record storage and drops only the Python call.
    void setStatisticsCallback(py::object callback) {
        auto keeper = recordKeeper(state_, &CallbackState::statistics, std::move(callback), "statistics");
        withoutGil([&] { camera_->setStatisticsCallback(std::move(keeper)); });
    }

    void setHealthCallback(py::object callback) {
        auto keeper = recordKeeper(state_, &CallbackState::health, std::move(callback), "health");
        withoutGil([&] { camera_->setHealthCallback(std::move(keeper)); });
    }

    void onHealth(py::object callback) {
        prepareCall();
        setHealthCallback(std::move(callback));
    }

    void onStatistics(py::object callback) {
        prepareCall();
        setStatisticsCallback(std::move(callback));
    }

    template <typename Record>
    py::object lastRecord(std::optional<Record> CallbackState::*member) {
        std::optional<Record> last;
        {
            // If the statistics thread holds the mutex, the wait happens without the GIL, so other
            // Python threads keep running.
            auto lock = lockReleasingGil(state_->statisticsMutex);
            last = (*state_).*member;
        }
        if (!last) return py::none();
        return py::cast(*last);
    }

    // The tools are collected under the configuration mutex, without the GIL, and wrapped
    // afterwards with the GIL. Each wrapper gets the same configuration mutex and a shared pointer
    // to this camera.
    py::dict tools() {
        prepareCall();
        std::vector<std::pair<std::string, std::shared_ptr<CameraTool>>> found = withoutGil([&] {
            std::lock_guard<std::mutex> lock(*configuration_);
            std::vector<std::pair<std::string, std::shared_ptr<CameraTool>>> result;
            for (const ToolInfo& info : camera_->getToolsInfo()) {
                // A tool type for which getTool() returns null is left out of the dict.
                if (auto tool = camera_->getTool(info.type)) result.emplace_back(info.name, std::move(tool));
            }
            return result;
        });
        py::dict result;
        for (auto& [name, tool] : found) {
            // Tool names are decoded with U+FFFD replacement; a repeated name overwrites the
            // earlier entry.
            result[textToPython(name)] = makeTool(std::move(tool), configuration_, shared_from_this());
        }
        return result;
    }

    void exportConfig(const std::filesystem::path& path) {
        prepareCall();
        LibraryCall call;
        const bool written = withoutGil([&] {
            // Uses the same mutex as tools(), so an export does not interleave with tool access
            // made under that mutex.
            std::lock_guard<std::mutex> lock(*configuration_);
            return camera_->exportCameraConfig(path.string());
        });
        if (!written) call.fail("cannot write " + path.string());
    }

    void importConfig(const std::filesystem::path& path) {
        prepareCall();
        LibraryCall call;
        // Checked first, so a missing file raises FileNotFoundError instead of a library failure.
        requireExistingFile(path);
        const bool applied = withoutGil([&] {
            std::lock_guard<std::mutex> lock(*configuration_);
            try {
                return camera_->importCameraConfig(path.string());
            } catch (const nlohmann::json::exception& e) {
                throw py::value_error(path.string() + " is not a camera configuration: " + e.what());
            }
        });
        if (!applied) call.fail("cannot apply " + path.string());
    }

    void firmwareUpgrade(const std::filesystem::path& path, py::object progress) {
        prepareCall();
        requireExistingFile(path);
        // A camera that is not an EventCamera has no firmwareUpgrade, so this raises before
        // anything is done.
        if (!events_) throw LibraryError("this camera cannot upgrade its firmware");
        if (!progress.is_none() && !PyCallable_Check(progress.ptr())) {
            throw py::type_error("progress must be callable or None");
        }
        // The upgrade runs to its end whatever the progress callback does: an
        // exception it raises is raised once the flash is written, never halfway.
        PendingPythonError progressError;
        EventCamera::FirmwareUpgradeProgress report;
        if (!progress.is_none()) {
            // The report runs while the binding has released the GIL, so it acquires the GIL
            // itself. Once an exception has been kept, later reports return without calling
            // Python.
            report = [&progress, &progressError](const std::string& stage, unsigned int done, unsigned int total) {
                py::gil_scoped_acquire gil;
                if (progressError.any()) return;
                try {
                    progress(stage, done, total);
                } catch (py::error_already_set& error) {
                    progressError.keep(std::move(error));
                }
            };
        }
        LibraryCall call;
        const bool upgraded = withoutGil([&] { return events_->firmwareUpgrade(path.string(), report); });
        // After a successful upgrade, the object is only marked closed: neither shutDown() nor
        // close() will call close() on the library camera afterwards.
        if (upgraded) closed_ = true;
        // An exception from the progress callback is raised before the failure reason, so it takes
        // precedence.
        progressError.raiseIfAny();
        if (!upgraded) call.fail("the firmware upgrade failed");
    }

    CameraDescription description() const { return camera_->getDescription(); }
    int width() { return camera_->getWidth(); }
    int height() { return camera_->getHeight(); }
    bool connected() {
        // A closed camera reads as disconnected without asking the library.
        if (closed_) return false;
        return withoutGil([&] { return camera_->isConnected(); });
    }
    // False when closed or when the camera is not an EventCamera; asked without releasing the GIL.
    bool streaming() const { return !closed_ && events_ != nullptr && events_->isStreaming(); }

private:
    // How long a batches() wait runs without the GIL before signals are looked at.
    static constexpr std::chrono::milliseconds kSignalPollPeriod{100};

    // For a camera that is not an EventCamera: its own blocking wait.
    std::optional<py::array> blockingNextBatch(std::vector<Event2D> batch, size_t reserve) {
        // getNextBatch() is one wait with no signal checks in between, so Ctrl-C takes effect only
        // after it returns.
        const bool delivered = withoutGil([&] {
            batch.reserve(reserve);
            return camera_->getNextBatch(batch);
        });
        state_->pending.raiseIfAny();
        // An empty batch is a quiet time span while streaming, the end otherwise.
        if (!delivered || (batch.empty() && !streaming())) return std::nullopt;
        return eventArray(std::move(batch));
    }

    // Every call on the camera first raises what a callback raised since the
    // last call, then refuses to work on a closed camera.
    void prepareCall() {
        // Raises ValueError for a closed camera, but only after any pending callback error has
        // been raised.
        state_->pending.raiseIfAny();
        if (closed_) throw py::value_error("the camera is closed");
    }

    std::shared_ptr<ICamera> camera_;
    EventCamera* events_;  // camera_, when it is an EventCamera
    std::shared_ptr<ServiceHandle> service_;
    std::shared_ptr<CallbackState> state_;
    // Shared with every tool wrapper made by tools(), so configuration access made under it is
    // serialized across them.
    std::shared_ptr<std::mutex> configuration_;
    bool closed_ = false;  // touched with the GIL
};

class BatchIterator {
public:
    // Holds a shared_ptr, so the camera object lives at least as long as the iterator.
    BatchIterator(std::shared_ptr<PyCamera> camera, size_t reserve) : camera_(std::move(camera)), reserve_(reserve) {}

    py::array next() {
        if (done_) throw py::stop_iteration();
        // An iterator begun while the camera does not stream yields nothing,
        // not what an earlier run left behind.
        if (!begun_) {
            begun_ = true;
            // Checked on the first next() only: once begun, a camera that stops streaming ends the
            // iterator through nextBatch().
            if (!camera_->streaming()) done_ = true;
        }
        if (done_) throw py::stop_iteration();
        std::optional<py::array> batch = camera_->nextBatch(reserve_);
        if (!batch) {
            // done_ stays set, so every later next() raises StopIteration without waiting.
            done_ = true;
            throw py::stop_iteration();
        }
        return std::move(*batch);
    }

private:
    std::shared_ptr<PyCamera> camera_;
    size_t reserve_;
    bool begun_ = false;
    bool done_ = false;
};

std::vector<CameraDescription> listCameras() {
    auto service = ServiceHandle::get();
    // The service mutex is taken without the GIL, so a long listing does not stall other Python
    // threads.
    return withoutGil([&] {
        std::lock_guard<std::mutex> lock(service->mutex);
        return service->service.listCameras();
    });
}

std::shared_ptr<PyCamera> openCamera(const std::string& serial) {
    auto service = ServiceHandle::get();
    LibraryCall call;
    std::shared_ptr<ICamera> camera = withoutGil([&] {
        std::lock_guard<std::mutex> lock(service->mutex);
        return service->service.open(serial);
    });
    if (!camera) call.fail("no camera with the serial number '" + serial + "' could be opened");
    // The map is read and written with the GIL held. An open library camera returned again reuses
    // its wrapper while that wrapper is alive and not closed.
    auto known = service->cameras.find(camera.get());
    if (known != service->cameras.end()) {
        if (auto existing = known->second.lock(); existing && !existing->closed()) return existing;
    }
    // This replaces any stale entry for the same pointer; the old wrapper's destructor leaves a
    // live entry alone.
    auto wrapper = std::make_shared<PyCamera>(camera, service);
    service->cameras[camera.get()] = wrapper;
    return wrapper;
}

// Before the interpreter goes: closes every camera Python opened (their
// threads call into Python) and drops the service.
void shutDownCameras() {
    // Uses current() rather than get(), so shutting down never creates a service.
    auto& handle = ServiceHandle::current();
    if (!handle) return;
    std::vector<std::shared_ptr<PyCamera>> open;
    for (auto& [camera, wrapper] : handle->cameras) {
        if (auto alive = wrapper.lock()) open.push_back(std::move(alive));
    }
    // Each shutDown() releases the GIL around its close, so a callback running on a camera thread
    // can finish.
    for (auto& camera : open) camera->shutDown();
    // Moving the handle out leaves current() empty, so a later get() builds a fresh service and a
    // second call returns at once.
    std::shared_ptr<ServiceHandle> service = std::move(handle);
    service->cameras.clear();
    py::gil_scoped_release released;
    // The service is destroyed without the GIL if this was its last owner; a surviving PyCamera
    // keeps its own reference in service_.
    service.reset();
}

}  // namespace

void bindCameras(py::module_& module) {
    py::class_<CameraDescription>(module, "CameraDescription", "A camera found on the USB bus.")
        .def_property_readonly("serial_number", [](const CameraDescription& d) { return textToPython(d.serial_number); })
        .def_property_readonly("product_name", [](const CameraDescription& d) { return textToPython(d.product_name); })
        .def_property_readonly("manufacturer", [](const CameraDescription& d) { return textToPython(d.manufacturer); })
        .def_readonly("vendor_id", &CameraDescription::vendor_id)
        .def_readonly("product_id", &CameraDescription::product_id)
        .def_property_readonly("interface_type",
                               [](const CameraDescription& d) { return d.interface_type == USB ? "USB" : "UNDEFINED"; })
        .def_property_readonly("firmware_version",
                               [](const CameraDescription& d) { return textToPython(d.firmware_version); })
        .def("__repr__", [](const CameraDescription& d) {
            // Uses Python's str.format: {!r} quotes the text, and {:04X} pads the ids to four hex
            // digits, so 0x1 prints as 0x0001.
            return py::str("CameraDescription(serial_number={!r}, product_name={!r}, vendor_id=0x{:04X}, "
                           "product_id=0x{:04X}, firmware_version={!r})")
                .format(textToPython(d.serial_number), textToPython(d.product_name), d.vendor_id, d.product_id,
                        textToPython(d.firmware_version));
        });

    py::class_<EvCameraStatisticInfo>(module, "Statistics", "Throughput of one one-second period.")
        .def_readonly("bytes", &EvCameraStatisticInfo::bytes, "Raw bytes decoded.")
        .def_readonly("events", &EvCameraStatisticInfo::events, "Pixel events delivered.")
        .def("__repr__", [](const EvCameraStatisticInfo& s) {
            // Shows only bytes and events.
            return "Statistics(bytes=" + std::to_string(s.bytes) + ", events=" + std::to_string(s.events) + ")";
        });

    py::class_<EvCameraHealthInfo>(module, "Health", R"doc(
The health of a camera's stream over one one-second period: what it carried
and everything that went wrong, each count of the period alone.
)doc")
        .def_readonly("bytes", &EvCameraHealthInfo::bytes, "Raw bytes decoded.")
        .def_readonly("events", &EvCameraHealthInfo::events, "Pixel events delivered.")
        .def_readonly("pipeline_dropped_buffers", &EvCameraHealthInfo::pipeline_dropped_buffers,
                      "Buffers the data queue had no room for (the callbacks did not keep up).")
        .def_readonly("pipeline_dropped_bytes", &EvCameraHealthInfo::pipeline_dropped_bytes,
                      "The bytes of those buffers.")
        .def_readonly("recording_dropped_bytes", &EvCameraHealthInfo::recording_dropped_bytes,
                      "Bytes the recording queue had no room for (the disk did not keep up).")
        .def_readonly("usb_transfers", &EvCameraHealthInfo::usb_transfers, "USB data transfers completed.")
        .def_readonly("usb_empty_transfers", &EvCameraHealthInfo::usb_empty_transfers,
                      "Of those, transfers that brought nothing.")
        .def_readonly("usb_timeouts", &EvCameraHealthInfo::usb_timeouts,
                      "Transfers that timed out empty and were submitted again.")
        .def_readonly("usb_transfer_errors", &EvCameraHealthInfo::usb_transfer_errors,
                      "Transfers that failed (error, device gone, a stall that could not be cleared); each ends "
                      "the stream.")
        .def_readonly("control_errors", &EvCameraHealthInfo::control_errors,
                      "Register exchanges that failed (answer lost, refused or malformed).")
        .def_readonly("control_slow", &EvCameraHealthInfo::control_slow,
                      "Register exchanges whose answer took longer than 100 ms.")
        .def_readonly("time_backwards", &EvCameraHealthInfo::time_backwards,
                      "Time words that moved the stream's time backwards.")
        .def_readonly("time_jumps", &EvCameraHealthInfo::time_jumps,
                      "Time words that moved it forwards by more than a second.")
        .def_readonly("unusable_words", &EvCameraHealthInfo::unusable_words,
                      "Words of types the stream format does not define.")
        .def_readonly("usb_stalls_cleared", &EvCameraHealthInfo::usb_stalls_cleared,
                      "Stalls of the data endpoint that were cleared; streaming went on.")
        .def_readonly("missed_batches", &EvCameraHealthInfo::missed_batches,
                      "Pulled batches (batches()) replaced before they were taken: the consumer was slower "
                      "than the batching.")
        .def("__repr__", [](const EvCameraHealthInfo& h) {
            // Shows a subset of the fields; the pipeline byte count and the USB transfer,
            // empty-transfer and control-slow counters are left out.
            return "Health(bytes=" + std::to_string(h.bytes) + ", events=" + std::to_string(h.events) +
                   ", pipeline_dropped_buffers=" + std::to_string(h.pipeline_dropped_buffers) +
                   ", recording_dropped_bytes=" + std::to_string(h.recording_dropped_bytes) +
                   ", usb_timeouts=" + std::to_string(h.usb_timeouts) +
                   ", usb_transfer_errors=" + std::to_string(h.usb_transfer_errors) +
                   ", usb_stalls_cleared=" + std::to_string(h.usb_stalls_cleared) +
                   ", control_errors=" + std::to_string(h.control_errors) +
                   ", time_backwards=" + std::to_string(h.time_backwards) +
                   ", time_jumps=" + std::to_string(h.time_jumps) +
                   ", unusable_words=" + std::to_string(h.unusable_words) +
                   ", missed_batches=" + std::to_string(h.missed_batches) + ")";
        });

    // __iter__ returns the iterator itself, so it can be iterated only once.
    py::class_<BatchIterator>(module, "_BatchIterator")
        .def("__iter__", [](py::object self) { return self; })
        .def("__next__", &BatchIterator::next);

    py::class_<PyCamera, std::shared_ptr<PyCamera>>(module, "Camera", R"doc(
An open camera; vantrel.open_camera() gives it. Use it as a context manager,
or call close().

Events come either as pulled batches (batches()) or through callbacks
(on_events(), on_trigger()), as NumPy arrays of EVENT_DTYPE that own their
memory. Callbacks run on the library's streaming thread with the GIL held; an
exception raised in one ends streaming, and the next call on the camera raises
it again. Waits (batches, start, stop, close) release the GIL.
)doc")
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](PyCamera& self, py::args) { self.close(); })
        .def("start", &PyCamera::start, "Starts streaming (the sensor first, then the data path).")
        .def("stop", &PyCamera::stop, "Stops streaming; waiting batches() iterators end.")
        .def("close", &PyCamera::close,
             "Stops streaming, ends a recording and releases the camera. Closing twice is harmless.")
        .def_property_readonly("closed", &PyCamera::closed)
        .def(
            "batches",
            [](std::shared_ptr<PyCamera> self, std::optional<uint64_t> count, std::optional<uint64_t> timeUs) {
                // The batch mode is set and validated when batches() is called, before the first
                // next().
                const size_t reserve = self->chooseBatches(count, timeUs);
                return BatchIterator(std::move(self), reserve);
            },
            py::kw_only(), py::arg("count") = py::none(), py::arg("time_us") = py::none(),
            "Iterator over batches of exactly `count` events, or of the events of each `time_us` span (empty "
            "for a quiet span). It waits without the GIL (Ctrl-C interrupts the wait with KeyboardInterrupt) "
            "and ends when streaming ends (stop, unplug, transfer error), after yielding the last, partially "
            "filled batch; it yields nothing while the camera is not started. The camera keeps one completed "
            "batch for the iterator: a batch completed while the one before was still not taken replaces it "
            "and is lost to the iterator (the stream, callbacks and recordings still have its events). Such "
            "misses are counted in missed_batches, missed_events and Health.missed_batches; choose batches "
            "large enough for the consumer to keep up.")
        .def("on_events", &PyCamera::onEvents, py::arg("callback"),
             "Calls callback(events) with every batch the decoder delivers (up to 320 events, a copy the "
             "callback may keep), on the streaming thread. Returns an id for remove_events_callback().")
        .def("remove_events_callback", &PyCamera::removeEventsCallback, py::arg("id"))
        .def("on_trigger", &PyCamera::onTrigger, py::arg("callback"),
             "Calls callback(trigger) with every external-trigger event (a record of TRIGGER_DTYPE), on the "
             "streaming thread. Returns an id for remove_trigger_callback().")
        .def("remove_trigger_callback", &PyCamera::removeTriggerCallback, py::arg("id"))
        .def("record", &PyCamera::record, py::arg("path"),
             "Records the raw stream to a RAW file from the next buffer on.")
        .def("stop_recording", &PyCamera::stopRecording,
             "Ends the recording; vantrel.Error when the file does not hold the whole stream.")
        .def_property_readonly("statistics", &PyCamera::statistics,
                               "The last one-second throughput report (bytes, events), None before the first.")
        .def("on_statistics", &PyCamera::onStatistics, py::arg("callback"),
             "Calls callback(statistics) once a second while streaming, on the library's statistics thread; "
             "None stops the calls.")
        .def_property_readonly("health", &PyCamera::health,
                               "The last one-second health record (vantrel.Health), None before the first.")
        .def("on_health", &PyCamera::onHealth, py::arg("callback"),
             "Calls callback(health) once a second while streaming, right after the statistics, on the same "
             "thread; None stops the calls. The first record also holds what happened since the camera "
             "was opened.")
        .def("_tools", &PyCamera::tools)
        .def("export_config", &PyCamera::exportConfig, py::arg("path"),
             "Writes every parameter of every tool to a JSON file.")
        .def("import_config", &PyCamera::importConfig, py::arg("path"),
             "Applies a JSON file written by export_config, parameter by parameter through each tool's checks. "
             "ValueError when the file is not JSON.")
        .def("firmware_upgrade", &PyCamera::firmwareUpgrade, py::arg("path"), py::arg("progress") = py::none(),
             "Stops the camera, writes the firmware image to its flash, verifies it and resets the device, "
             "which comes back as a new camera; this one is then closed. progress(stage, done, total) is "
             "called along the way (stages 'erase', 'write', 'verify'); an exception it raises is raised "
             "once the upgrade has finished. An image the camera's boot loader would not run (not a whole "
             "FX3 boot image with a matching checksum) raises vantrel.Error with the reason before the flash "
             "is touched, and the camera stays open.")
        .def_property_readonly("description", &PyCamera::description)
        .def_property_readonly("serial_number", [](PyCamera& self) { return textToPython(self.description().serial_number); })
        .def_property_readonly("width", &PyCamera::width)
        .def_property_readonly("height", &PyCamera::height)
        .def_property_readonly("is_connected", &PyCamera::connected)
        .def_property_readonly("is_streaming", &PyCamera::streaming)
        .def_property_readonly("missed_batches", &PyCamera::missedBatches,
                               "Batches of batches() replaced before they were taken (the consumer was slower "
                               "than the batching), since the camera was opened.")
        .def_property_readonly("missed_events", &PyCamera::missedEvents,
                               "The events those missed batches held.");

    module.def("list_cameras", &listCameras, "The cameras on the USB bus (and those this process opened).");
    module.def("open_camera", &openCamera, py::arg("serial"),
               "Opens the camera with this serial number (the same object while it stays open). vantrel.Error "
               "when no such camera can be opened.");
    module.def("_shut_down_cameras", &shutDownCameras);
}

}  // namespace vantrel::python
