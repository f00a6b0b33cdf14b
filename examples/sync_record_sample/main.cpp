// Live view and recording of one camera of a synchronised rig: sets the
// camera's sync role, shows its events and records RAW files on Space.
#include <atomic>
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/highgui.hpp>

#include "display_check.h"
#include "live_view.h"
#include "vantrel/driver/camera/base/ev_camera_service.h"
#include "vantrel/driver/camera/base/i_camera.h"
#include "vantrel/hal/tools/camera_tool.h"

namespace {

using namespace vantrel;
using namespace vantrel::samples;

constexpr int kKeyWaitMs = 10;

void printUsage(const std::string& program) {
    std::cout << "Usage: " << program << " <mode> <serial_number>\n"
              << "  mode: MASTER / SLAVE / STANDALONE\n"
              << "  serial_number: camera serial number\n"
              << "\nExample:\n"
              << "  " << program << " MASTER 00000000\n"
              << "  " << program << " SLAVE 11111111\n";
}

// What the callbacks share with the display loop. It outlives the service,
// so callbacks the camera still holds never point at freed state.
struct LiveState {
    std::unique_ptr<LiveFrames> frames;
    std::atomic<uint64_t> bytes{0};
    std::atomic<uint64_t> events{0};
};

int run(const std::string& mode, const std::string& serial) {
    if (!isValidSyncMode(mode)) {
        std::cerr << "Error: Invalid mode '" << mode << "'\n"
                  << "Valid modes: MASTER, SLAVE, STANDALONE\n";
        return 1;
    }

    LiveState live;
    EvCameraService service;
    service.refresh();
    const std::vector<CameraDescription> cameras = service.listCameras();
    if (cameras.empty()) {
        std::cerr << "Error: No camera found\n"
                  << "Hint: without hardware, vantrel_virtual_camera provides virtual cameras, for example\n"
                  << "  vantrel_virtual_camera --camera evk4:VTLCAM00001 -- sync_record_sample " << mode
                  << " VTLCAM00001\n";
        return 1;
    }
    bool found = false;
    for (const CameraDescription& description : cameras) {
        found = found || description.serial_number == serial;
    }
    if (!found) {
        std::cerr << "Error: Camera with serial '" << serial << "' not found\n";
        std::cout << "Available cameras:\n";
        for (const CameraDescription& description : cameras) {
            std::cout << "  - " << description.serial_number << "\n";
        }
        return 1;
    }

    // Checked before the camera is touched: without a display the window
    // would abort the program.
    if (!displayAvailable()) {
        std::cerr << kNoDisplayMessage << "\n";
        return 1;
    }

    std::cout << "Opening camera: " << serial << "\n";
    std::shared_ptr<ICamera> camera = service.open(serial);
    if (!camera) {
        std::cerr << "Error: Failed to open camera\n";
        return 1;
    }
    const uint16_t width = static_cast<uint16_t>(camera->getWidth());
    const uint16_t height = static_cast<uint16_t>(camera->getHeight());
    std::cout << "Camera resolution: " << width << "x" << height << "\n";

    std::shared_ptr<CameraTool> sync = camera->getTool(SYNC);
    if (sync) {
        if (sync->setParam("mode", mode)) {
            std::cout << "Sync mode set to: " << mode << "\n";
        } else {
            std::cerr << "Warning: Failed to set sync mode\n";
        }
    } else {
        std::cerr << "Warning: TOOL_SYNC not available\n";
    }

    live.frames = std::make_unique<LiveFrames>(width, height);
    camera->setStatisticsCallback([&live](const EvCameraStatisticInfo& info) {
        live.bytes.store(info.bytes);
        live.events.store(info.events);
    });
    LiveFrames& frames = *live.frames;
    const unsigned int callbackId =
        camera->registerEventBatchCallback([&frames](Event2D* first, Event2D* last) { frames.onEvents(first, last); });

    std::cout << "Starting camera...\n";
    if (!camera->start()) {
        std::cerr << "Error: Failed to start camera\n";
        return 1;
    }
    std::cout << "\n========================================\n"
              << "Camera started successfully!\n"
              << "Mode: " << mode << "\n"
              << "Serial: " << serial << "\n"
              << "Press SPACE to start/stop recording\n"
              << "Press 'q' or ESC to quit\n"
              << "========================================\n\n";

    // The window keeps the camera's aspect; the overlay is drawn on the image
    // at the window's size, so that its texts are not shrunk with the events.
    const std::string title = "Event Camera - " + mode + " [" + serial + "]";
    const cv::Size windowSize = liveWindowSize(width, height);
    cv::namedWindow(title, 0);
    cv::resizeWindow(title, windowSize.width, windowSize.height);

    bool running = true;
    bool recording = false;
    cv::Mat image;
    cv::Mat shown;
    while (running && camera->isConnected()) {
        frames.copyShown(image);
        // Drawn at the size the window shows the picture now (the user may
        // have resized it, and the window keeps the camera's aspect), so that
        // the window does not scale the overlay's letters.
        const cv::Size shownSize = fitKeepingAspect(windowSize, cv::getWindowImageRect(title).size());
        shrinkKeepingEvents(image, shownSize, live_colour::kBackground, shown);
        drawLiveOverlay(shown, LiveOverlay{mode, serial, live.bytes.load(), live.events.load(), recording});
        cv::imshow(title, shown);
        // waitKeyEx: waitKey keeps only the low byte of special keys, so other keys could read as 'q'.
        switch (liveKeyOf(cv::waitKeyEx(kKeyWaitMs))) {
        case LiveKey::Quit:
            running = false;
            break;
        case LiveKey::ToggleRecording:
            if (recording) {
                camera->stopRecording();
                std::cout << "Recording stopped.\n";
                recording = false;
            } else {
                const std::string name = recordingFileName(mode, serial, std::time(nullptr));
                recording = camera->startRecording(name);
                if (recording) {
                    std::cout << "Recording started: " << name << "\n";
                } else {
                    std::cerr << "Failed to start recording.\n";
                }
            }
            break;
        case LiveKey::None:
            break;
        }
    }

    std::cout << "\nStopping camera...\n";
    cv::destroyAllWindows();
    camera->unregisterEventBatchCallback(callbackId);
    if (recording) {
        camera->stopRecording();
        std::cout << "Recording stopped on exit.\n";
    }
    camera->stop();
    if (sync && mode != "STANDALONE") {
        sync->setParam("mode", "STANDALONE");
        std::cout << "Camera reset to STANDALONE mode\n";
    }
    std::cout << "Done!\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Flushed at once: the messages interleave with the log lines on a terminal or in a file.
    std::cout.setf(std::ios::unitbuf);
    if (argc < 3) {
        printUsage(argv[0]);
        return 1;
    }
    try {
        return run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "Exception: " << e.what() << "\n";
        return 100;
    }
}
