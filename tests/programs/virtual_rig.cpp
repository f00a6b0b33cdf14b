// A rig of virtual cameras for the live sample's tests: runs a command with
// the cameras on its USB bus, like vantrel_virtual_camera, and takes orders on
// a control FIFO while it runs:
//   unplug <serial>   the camera leaves the bus
//   sync <serial>     reports "sync <serial> <mode>": the camera's time-base role
//                     as its registers hold it
// When the command has ended it reports "final <serial> <mode>" for every
// camera and exits with the command's status. Reports go to standard error,
// so that the command's own output passes through untouched.
//   virtual_rig [--camera SERIAL]... [--control FIFO] -- COMMAND [ARGS...]
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "evt3_encoder/synthetic_scene.h"
#include "virtual_camera/control_fifo.h"
#include "virtual_camera/scene_source.h"
#include "virtual_camera/virtual_usb_bus.h"

namespace {

using namespace vantrel::emulator;

// The sensor's time-base control register and its three role bits.
constexpr uint32_t kTimeBaseCtrl = 0x9008;
constexpr uint32_t kTimeBaseMode = 1u << 1;
constexpr uint32_t kExternalMode = 1u << 2;
constexpr uint32_t kExternalModeEnable = 1u << 3;

std::string syncRole(VirtualCamera& camera) {
    const uint32_t value = camera.registers().peek(kTimeBaseCtrl) & (kTimeBaseMode | kExternalMode | kExternalModeEnable);
    switch (value) {
    case kExternalMode:
        return "STANDALONE";
    case kTimeBaseMode | kExternalMode | kExternalModeEnable:
        return "MASTER";
    case kTimeBaseMode | kExternalModeEnable:
        return "SLAVE";
    default: {
        char text[32];
        std::snprintf(text, sizeof(text), "OTHER(0x%X)", value);
        return text;
    }
    }
}

struct Rig {
    std::unique_ptr<VirtualUsbBus> bus;
    std::map<std::string, std::shared_ptr<VirtualCamera>> cameras;
};

// One order of the control FIFO.
void obey(Rig& rig, const std::string& order, const std::string& serial) {
    auto camera = rig.cameras.find(serial);
    if (camera == rig.cameras.end()) {
        std::fprintf(stderr, "virtual_rig: no camera '%s'\n", serial.c_str());
    } else if (order == "unplug") {
        rig.bus->unplug(camera->second);
        std::fprintf(stderr, "unplugged %s\n", serial.c_str());
    } else if (order == "sync") {
        std::fprintf(stderr, "sync %s %s\n", serial.c_str(), syncRole(*camera->second).c_str());
    } else {
        std::fprintf(stderr, "virtual_rig: unknown order '%s'\n", order.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> serials;
    std::string fifo;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "--camera" && i + 1 < argc) {
            serials.push_back(argv[++i]);
        } else if (arg == "--control" && i + 1 < argc) {
            fifo = argv[++i];
        } else {
            std::fprintf(stderr, "Usage: %s [--camera SERIAL]... [--control FIFO] -- COMMAND [ARGS...]\n", argv[0]);
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "virtual_rig: no command\n");
        return 2;
    }

    Rig rig;
    rig.bus = std::make_unique<VirtualUsbBus>();
    for (size_t n = 0; n < serials.size(); ++n) {
        auto camera = rig.bus->addCamera(modelConfig("evk4", serialText(serials[n])));
        camera->setRequestLogEnabled(false);
        camera->registers().setAccessLogEnabled(false);
        camera->setRecordStream(false);
        SceneOptions scene;
        scene.kind = SceneKind::MovingEdge;
        scene.seed = n + 1;
        scene.eventRate = 500000;
        camera->setEventRate(scene.eventRate);
        camera->setStreamSource(std::make_unique<SceneSource>(scene));
        rig.cameras[serials[n]] = camera;
    }

    std::unique_ptr<ControlFifo> control;
    if (!fifo.empty()) {
        try {
            control = std::make_unique<ControlFifo>(
                fifo, [&rig](const std::string& order, const std::string& serial) { obey(rig, order, serial); });
        } catch (const std::exception& e) {
            std::fprintf(stderr, "virtual_rig: %s\n", e.what());
        }
    }

    const int status = runCommandOnBus(*rig.bus, argv + i, "virtual_rig");
    control.reset();
    for (auto& [serial, camera] : rig.cameras) {
        std::fprintf(stderr, "final %s %s\n", serial.c_str(), syncRole(*camera).c_str());
    }
    return status;
}
