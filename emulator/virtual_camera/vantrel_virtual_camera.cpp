// vantrel_virtual_camera: runs a command with virtual event cameras on its USB bus.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "evt3_encoder/synthetic_scene.h"
#include "sensor_model/sensor_model.h"
#include "virtual_camera/command_preload.h"
#include "virtual_camera/control_fifo.h"
#include "virtual_camera/order_schedule.h"
#include "virtual_camera/scene_source.h"
#include "virtual_camera/usb_faults.h"
#include "virtual_camera/virtual_usb_bus.h"

namespace {

using namespace vantrel::emulator;

// Exit status for every rejected command line, given through usageError; failures while building
// the bus or the control FIFO in main return 1 instead.
constexpr int kUsageError = 2;

// One parsed --camera option: the model, already checked against modelNames(), the serial bytes
// handed to the camera's config, and the serial in the form the library lists it.
struct CameraOption {
    std::string model;
    std::vector<uint8_t> serialPayload;
    // This string is the key of bySerial in main, and every --unplug, --plug and FIFO order must
    // name a camera by exactly this text.
    std::string listedSerial;  // as the library will list it
};

// Everything parseOptions gathers; the initializers here are what an absent option leaves in
// place.
struct Options {
    std::vector<CameraOption> cameras;
    std::string scene = "moving-edge";
    std::string rawFile;
    std::string videoFile;
    double rate = 1e6;
    uint64_t seed = 1;
    // Packed as major << 16 | minor << 8 | patch, the same layout parseVersion produces, so this
    // is 2.10.5 as the usage text says.
    uint32_t firmwareVersion = 0x00020A05;
    std::string controlFifo;
    UsbFaultRates faults;
    uint64_t faultSeed = 1;
    std::vector<TimedOrder> timedOrders;
    // Pointers into argv for the command and its arguments; parseOptions appends a null pointer,
    // so data() ends with null as an argv array does.
    std::vector<char*> command;
};

// Builds the model list from modelNames(), so the help text names whatever models the sensor model
// offers, e.g. "evk4, ..." joined with ", ".
void printUsage(FILE* out) {
    std::string models;
    for (const std::string& name : modelNames()) models += (models.empty() ? "" : ", ") + name;
    std::fprintf(out,
                 "Usage: vantrel_virtual_camera [OPTIONS] -- COMMAND [ARGUMENTS...]\n"
                 "\n"
                 "Runs COMMAND with virtual event cameras on its USB bus: any program built on\n"
                 "libvantrel_driver (or on libusb) finds, opens and streams from them as from\n"
                 "real cameras. Ends with COMMAND's exit status.\n"
                 "\n"
                 "Options:\n"
                 "  --camera MODEL:SERIAL     add a camera (repeatable). MODEL is one of\n"
                 "                            %s.\n"
                 "                            SERIAL is text of 9 or more printable characters,\n"
                 "                            or 0x and up to 16 hex digits for a numeric serial,\n"
                 "                            which the library lists zero-padded in lower case\n"
                 "                            (0x1A2B is listed as 00001a2b).\n"
                 "  --scene NAME              what each camera sees once its sensor is started.\n"
                 "                            Through a model of the sensor's pixels and readout:\n"
                 "                            rotating-disc, moving-text, flicker (a lamp at 100 Hz).\n"
                 "                            Made directly as events: moving-edge (default), noise,\n"
                 "                            trigger-edges, realistic-mix\n"
                 "  --video FILE              a video file seen through the sensor model, in a loop\n"
                 "  --raw FILE                stream the event data of a RAW file instead, in a loop\n"
                 "  --rate EVENTS_PER_SECOND  event rate of each camera (default 1000000); for\n"
                 "                            rotating-disc and moving-text it sets how fast they move\n"
                 "  --seed N                  seed of the synthetic scenes (default 1)\n"
                 "  --firmware-version X.Y.Z  firmware version the cameras report (default 2.10.5)\n"
                 "  --control FIFO            take orders from FIFO (made if missing) while COMMAND\n"
                 "                            runs, one a line: 'unplug SERIAL', 'plug SERIAL'\n"
                 "  --faults KIND[:RATE],...  USB faults at random while a camera streams, each with\n"
                 "                            the chance RATE (0 to 1) per data transfer or control\n"
                 "                            answer. KIND: stall (the data endpoint halts until the\n"
                 "                            host clears it), timeout (a transfer gets nothing for its\n"
                 "                            whole time-out), short (a transfer ends early), empty\n"
                 "                            (a zero-length transfer), control-lost (an answer\n"
                 "                            never comes), control-late (it comes 150-400 ms late),\n"
                 "                            or all. Without RATE: stall 0.0005, timeout 0.002,\n"
                 "                            short 0.05, empty 0.02, control-lost 0.002,\n"
                 "                            control-late 0.05. The faults struck are listed at exit\n"
                 "  --fault-seed N            seed of the faults (default 1; camera i uses N+i)\n"
                 "  --unplug SERIAL@SECONDS   the camera leaves the bus SECONDS after COMMAND\n"
                 "                            starts (repeatable; SERIAL as the library lists it)\n"
                 "  --plug SERIAL@SECONDS     the camera comes back (at a new address) SECONDS\n"
                 "                            after COMMAND starts (repeatable)\n"
                 "  --help                    show this text\n"
                 "\n"
                 "Example:\n"
                 "  vantrel_virtual_camera --camera evk4:VTL-EVK4-0001 --scene moving-edge -- ./my_app\n",
                 models.c_str());
}

// Exits instead of returning, so each caller can carry on past a failed check knowing its input
// passed.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "vantrel_virtual_camera: %s\nTry 'vantrel_virtual_camera --help'.\n", message.c_str());
    std::exit(kUsageError);
}

// Splits at the first colon only, so a text serial may itself contain colons.
CameraOption parseCamera(const std::string& text) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) usageError("--camera takes MODEL:SERIAL, not '" + text + "'");
    CameraOption camera;
    camera.model = text.substr(0, colon);
    const std::string serial = text.substr(colon + 1);
    bool known = false;
    for (const std::string& name : modelNames()) known |= name == camera.model;
    if (!known) usageError("unknown camera model '" + camera.model + "'");

    // Needs more than the two prefix characters: "0x" alone falls through to the text path and is
    // rejected there as shorter than 9.
    if (serial.size() > 2 && serial.compare(0, 2, "0x") == 0) {
        const std::string digits = serial.substr(2);
        char* end = nullptr;
        // errno is cleared so an ERANGE from strtoull is seen. The length limit of 16 digits and
        // the search for '+', '-' and ' ' reject input strtoull would otherwise accept, such as
        // leading spaces or a sign.
        errno = 0;
        const unsigned long long number = std::strtoull(digits.c_str(), &end, 16);
        if (digits.size() > 16 || *end != '\0' || errno != 0 || digits.find_first_of("+- ") != std::string::npos)
            usageError("'" + serial + "' is not a 64-bit hexadecimal serial");
        camera.serialPayload = serialNumber(number);
        char listed[24];
        // %08llx pads to at least 8 lower-case digits: 0x1A2B becomes "00001a2b", while
        // 0x123456789 prints in full as "123456789".
        std::snprintf(listed, sizeof listed, "%08llx", number);
        camera.listedSerial = listed;
        return camera;
    }
    // The library reads a serial of 8 bytes or fewer as a number, so text needs more.
    if (serial.size() < 9) usageError("text serial '" + serial + "' needs at least 9 characters (or use 0x...)");
    // Accepts only bytes 0x20 to 0x7E; where char is signed, bytes of 0x80 and above are negative
    // and also fail the first test.
    for (char c : serial)
        if (c < 0x20 || c > 0x7E) usageError("serial '" + serial + "' has characters that are not printable");
    camera.serialPayload = serialText(serial);
    camera.listedSerial = serial;
    return camera;
}

uint32_t parseVersion(const std::string& text) {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned patch = 0;
    char extra = 0;
    // The trailing %c catches anything after the patch number: "1.2.3x" makes sscanf return 4 and
    // "1.2" returns 2, and both are rejected.
    if (std::sscanf(text.c_str(), "%u.%u.%u%c", &major, &minor, &patch, &extra) != 3 || major > 255 ||
        minor > 255 || patch > 255)
        usageError("firmware version '" + text + "' is not X.Y.Z with numbers up to 255");
    // For example "2.10.5" gives 2 << 16 | 10 << 8 | 5, which is 0x00020A05.
    return major << 16 | minor << 8 | patch;
}

// Walks argv once, taking options until "--" and everything after it as the command. The checks
// that join several options run after the loop, so option order does not matter.
Options parseOptions(int argc, char** argv) {
    Options options;
    int i = 1;
    // Moves the shared index past the option's value, so the loop resumes after it. Exits when the
    // option is the last argument.
    auto value = [&](const char* name) -> std::string {
        if (i + 1 >= argc) usageError(std::string(name) + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        // Steps past "--" itself. Without "--", any non-option word is rejected as an unknown
        // option, so the command can only come after it.
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            std::exit(0);
        } else if (arg == "--camera") {
            options.cameras.push_back(parseCamera(value("--camera")));
        } else if (arg == "--scene") {
            // A scene name passes if it is either one the sensor model draws or a SceneKind made
            // directly as events. The local kind only receives parseSceneKind's output.
            options.scene = value("--scene");
            SceneKind kind;
            const auto& modelScenes = sceneNames();
            const bool modelled = std::find(modelScenes.begin(), modelScenes.end(), options.scene) != modelScenes.end();
            if (!modelled && !parseSceneKind(options.scene, kind)) usageError("unknown scene '" + options.scene + "'");
        } else if (arg == "--video") {
            options.videoFile = value("--video");
            if (!videoScenesAvailable()) usageError("--video needs a build with OpenCV");
        } else if (arg == "--raw") {
            options.rawFile = value("--raw");
        } else if (arg == "--rate") {
            const std::string text = value("--rate");
            char* end = nullptr;
            options.rate = std::strtod(text.c_str(), &end);
            // !(rate > 0) also rejects NaN, and empty text leaves a rate of 0, which fails the
            // same test.
            if (*end != '\0' || !(options.rate > 0) || options.rate > 1e9)
                usageError("--rate takes a number of events per second above 0");
        } else if (arg == "--seed") {
            const std::string text = value("--seed");
            char* end = nullptr;
            options.seed = std::strtoull(text.c_str(), &end, 10);
            // The empty check is needed because strtoull on "" leaves end on the terminator and
            // returns 0.
            if (text.empty() || *end != '\0') usageError("--seed takes a whole number");
        } else if (arg == "--firmware-version") {
            options.firmwareVersion = parseVersion(value("--firmware-version"));
        } else if (arg == "--faults") {
            std::string error;
            if (!parseUsbFaults(value("--faults"), options.faults, error)) usageError("--faults: " + error);
        } else if (arg == "--fault-seed") {
            const std::string text = value("--fault-seed");
            char* end = nullptr;
            options.faultSeed = std::strtoull(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0') usageError("--fault-seed takes a whole number");
        } else if (arg == "--control") {
            options.controlFifo = value("--control");
        } else if (arg == "--unplug" || arg == "--plug") {
            TimedOrder order;
            const std::string text = value(arg.c_str());
            // substr(2) drops the leading dashes, so the order is "unplug" or "plug", the same
            // words obey tests for.
            if (!parseTimedOrder(arg.substr(2), text, order))
                usageError(arg + " takes SERIAL@SECONDS, not '" + text + "'");
            options.timedOrders.push_back(order);
        } else {
            usageError("unknown option '" + arg + "'");
        }
    }
    for (; i < argc; ++i) options.command.push_back(argv[i]);
    if (options.command.empty()) usageError("no command to run (give it after --)");
    if (options.cameras.empty()) usageError("no camera (add one with --camera MODEL:SERIAL)");
    if (!options.rawFile.empty() && !options.videoFile.empty()) usageError("--raw and --video exclude each other");
    // Runs after all options are read, so --unplug may come before the --camera it names.
    for (const TimedOrder& order : options.timedOrders) {
        bool known = false;
        for (const CameraOption& camera : options.cameras) known |= camera.listedSerial == order.argument;
        if (!known) usageError("--" + order.order + ": no camera '" + order.argument + "'");
    }
    options.command.push_back(nullptr);
    return options;
}

// Sources are chosen in order: RAW file, video, sensor-model scene, then event scene. Each call
// builds a new source for one camera.
std::unique_ptr<StreamSource> makeSource(const Options& options, size_t index) {
    if (!options.rawFile.empty()) return std::make_unique<RawFileSource>(options.rawFile);
    // With the default seed 1, camera 0 uses 1 and camera 1 uses 2.
    const uint64_t seed = options.seed + index;  // cameras of one run do not show the very same events
    SensorModelOptions model;
    model.seed = seed;
    if (!options.videoFile.empty()) {
        return std::make_unique<SensorModelSource>(makeVideoScene(options.videoFile, model.geometry), model);
    }
    // When makeScene yields nothing, the name is one of the event-made scenes and the SceneSource
    // path below handles it.
    if (auto scene = makeScene(options.scene, model.geometry, seed, options.rate)) {
        return std::make_unique<SensorModelSource>(std::move(scene), model);
    }
    SceneOptions scene;
    // The result is not checked here; parseOptions has already rejected any name that neither path
    // knows.
    parseSceneKind(options.scene, scene.kind);
    scene.seed = seed;
    scene.eventRate = options.rate;
    return std::make_unique<SceneSource>(scene);
}

// One order of the control FIFO, on its thread.
void obey(VirtualUsbBus& bus, const std::map<std::string, std::shared_ptr<VirtualCamera>>& cameras,
          const std::string& order, const std::string& serial) {
    // An unknown serial is reported and ignored, so a bad order line does not stop the command.
    // The serial is tested first, so a line with a bad serial and a bad order word reports only
    // the serial.
    const auto camera = cameras.find(serial);
    if (camera == cameras.end()) {
        std::fprintf(stderr, "vantrel_virtual_camera: no camera '%s'\n", serial.c_str());
    } else if (order == "unplug") {
        bus.unplug(camera->second);
        std::fprintf(stderr, "vantrel_virtual_camera: unplugged %s\n", serial.c_str());
    } else if (order == "plug") {
        bus.plug(camera->second);
        std::fprintf(stderr, "vantrel_virtual_camera: plugged %s in\n", serial.c_str());
    } else {
        std::fprintf(stderr, "vantrel_virtual_camera: unknown order '%s'\n", order.c_str());
    }
}

// The faults each camera's link suffered, one line per camera.
void reportFaults(const std::map<std::string, std::shared_ptr<VirtualCamera>>& cameras) {
    // The map is ordered by serial, so lines come in serial order, not in --camera order.
    for (const auto& [serial, camera] : cameras) {
        const UsbFaultPlan::Counts counts = camera->injectedUsbFaults();
        std::string line;
        // Each index is cast to UsbFault to get its name, so every kind is listed, including those
        // with a count of 0.
        for (size_t kind = 0; kind < kUsbFaultKinds; ++kind) {
            line += std::string(line.empty() ? "" : ", ") + usbFaultName(static_cast<UsbFault>(kind)) + " " +
                    std::to_string(counts[kind]);
        }
        std::fprintf(stderr, "vantrel_virtual_camera: %s faults: %s\n", serial.c_str(), line.c_str());
    }
}

// Starts this program again under umockdev's preload, so that the testbed's
// uevents reach the command: its libusb then sees cameras come and go through
// hotplug events, as on a real bus. Returns only when that cannot be done.
void restartUnderPreload(char** argv) {
    constexpr const char* kPreload = "libumockdev-preload.so.0";
    const char* existing = std::getenv("LD_PRELOAD");
    // After the exec below, the restarted process finds the preload already in LD_PRELOAD and
    // returns here, which prevents endless restarts.
    if (existing != nullptr && std::strstr(existing, kPreload) != nullptr) return;
    const std::string preload = commandPreload("/proc/self/exe", existing != nullptr ? existing : "", kPreload);
    setenv("LD_PRELOAD", preload.c_str(), 1);
    // /proc/self/exe is the running binary however it was invoked. On success execv does not
    // return, and the new process parses the same argv again.
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "vantrel_virtual_camera: cannot restart under %s: %s\n", kPreload, std::strerror(errno));
    // Puts back the caller's LD_PRELOAD, or removes the variable, so the command inherits the
    // environment it was started with.
    if (existing != nullptr) {
        setenv("LD_PRELOAD", existing, 1);
    } else {
        unsetenv("LD_PRELOAD");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Options are parsed before the restart, so a bad command line is reported and exits before
    // any exec.
    const Options options = parseOptions(argc, argv);
    // Returns only when already under the preload or when the exec failed; in the second case the
    // run goes on without it.
    restartUnderPreload(argv);

    std::unique_ptr<VirtualUsbBus> bus;
    std::map<std::string, std::shared_ptr<VirtualCamera>> bySerial;
    // Any exception while building the bus or a camera ends the run with status 1 before the
    // command starts.
    try {
        bus = std::make_unique<VirtualUsbBus>();
        for (size_t i = 0; i < options.cameras.size(); ++i) {
            const CameraOption& option = options.cameras[i];
            VirtualCameraConfig config = modelConfig(option.model, option.serialPayload);
            config.firmwareVersion = options.firmwareVersion;
            auto camera = bus->addCamera(config);
            bySerial[option.listedSerial] = camera;
            // A long-running host keeps no logs.
            camera->setRequestLogEnabled(false);
            camera->registers().setAccessLogEnabled(false);
            camera->setRecordStream(false);
            camera->setEventRate(options.rate);
            camera->setStreamSource(makeSource(options, i));
            // faultSeed + i gives each camera its own fault sequence: with the default of 1,
            // camera 0 uses 1 and camera 1 uses 2.
            camera->setUsbFaults(options.faults, options.faultSeed + i);
            // The address is printed with three digits, e.g. device 002.
            std::fprintf(stderr, "vantrel_virtual_camera: %s camera, serial %s, at bus 001 device %03u\n",
                         option.model.c_str(), option.listedSerial.c_str(), bus->deviceAddress(camera));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vantrel_virtual_camera: %s\n", e.what());
        return 1;
    }

    std::unique_ptr<ControlFifo> control;
    if (!options.controlFifo.empty()) {
        try {
            // The callback holds bus and bySerial by reference. Both outlive it, because control
            // is reset before bus in main's teardown.
            control = std::make_unique<ControlFifo>(options.controlFifo, [&](const std::string& order,
                                                                             const std::string& serial) {
                obey(*bus, bySerial, order, serial);
            });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vantrel_virtual_camera: %s\n", e.what());
            return 1;
        }
    }

    // Times count from the start of the command.
    std::unique_ptr<OrderSchedule> schedule;
    if (!options.timedOrders.empty()) {
        // As with the FIFO, the callback reaches the bus through obey, and schedule is reset
        // before the bus.
        schedule = std::make_unique<OrderSchedule>(options.timedOrders, [&](const std::string& order,
                                                                            const std::string& serial) {
            obey(*bus, bySerial, order, serial);
        });
    }
    // The command's status becomes this program's exit status.
    const int status = runCommandOnBus(*bus, options.command.data(), "vantrel_virtual_camera");
    // Stops the schedule and the FIFO first so no order reaches the bus during teardown. Fault
    // counts are read before the bus and its cameras are destroyed.
    schedule.reset();
    control.reset();
    if (options.faults.any()) reportFaults(bySerial);
    bus.reset();
    return status;
}
