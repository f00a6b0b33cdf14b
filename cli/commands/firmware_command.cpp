/*
 * Carries out `vantrel firmware`. It checks that the image is a regular file, opens the camera's
 * USB interface by serial number and prints the current firmware version with the image size. It
 * then runs fwUpgrade with a callback that feeds UpgradeProgress. That helper keeps one
 * ProgressBar at a time and replaces it whenever the reported stage name changes. The bar is
 * finished before the result is judged, so the success or failure message starts on a line of its
 * own. On failure the library's fwLastError text becomes part of the CommandFailure.
 */
#include "commands/firmware_command.h"

#include <sys/stat.h>

#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/camera_survey.h"
#include "common/progress_bar.h"
#include "common/terminal_line.h"
#include "common/time_text.h"
#include "vantrel/hal/common/usb_interface.h"

namespace vantrel::cli {

namespace {

// The known stages are padded to the width of "verifying", so bars of successive stages line up.
// An unknown stage name is shown unchanged.
std::string stageLabel(const std::string& stage) {
    if (stage == "erase") return "erasing  ";
    if (stage == "write") return "writing  ";
    if (stage == "verify") return "verifying";
    return stage;
}

// One progress bar per stage of the upgrade, each replacing the last.
class UpgradeProgress {
public:
    void report(const std::string& stage, unsigned int done, unsigned int total) {
        // A new stage finishes the current bar and starts one sized by this call's `total`. Later
        // totals within the same stage are not used.
        if (stage != stage_) {
            if (bar_) bar_->finish();
            bar_ = std::make_unique<ProgressBar>(interactiveStream(), stageLabel(stage), total);
            stage_ = stage;
        }
        bar_->update(done);
    }
    // Resetting makes a second finish() do nothing.
    void finish() {
        if (bar_) bar_->finish();
        bar_.reset();
    }

private:
    std::string stage_;
    std::unique_ptr<ProgressBar> bar_;
};

}  // namespace

FirmwareCommand::FirmwareCommand(CLI::App& parent)
    : Command(parent, "firmware", "Write a firmware image to a camera and restart it") {
    app().add_option("SERIAL", serial_, "Serial number of the camera (see 'vantrel list')")->required();
    app().add_option("IMAGE", image_, "The firmware image (an FX3 boot image)")->required();
    app().add_flag("--verify", verify_, "Read the flash back and compare it with the image before restarting");
}

void FirmwareCommand::run() {
    struct stat status {};
    // Rejects a missing path, a directory or a device alike. `status.st_size` is reused for the
    // size text below.
    if (stat(image_.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) throw CommandFailure("no such file: " + image_);

    const CameraDescription description = findCamera(serial_);
    std::shared_ptr<UsbInterface> usb = UsbInterface::createUsbInterface(description);
    // A null interface and a failed open() get the same message.
    if (!usb || !usb->open()) throw CommandFailure("camera " + serial_ + " did not open (run with -v for the library's log)");
    std::cout << "Camera " << serial_ << ": firmware " << usb->fwGetVersion() << "; writing " << image_ << " ("
              << bytesText(static_cast<uint64_t>(status.st_size)) << ")" << std::endl;

    UpgradeProgress progress;
    const bool upgraded = usb->fwUpgrade(image_, verify_, true, [&progress](const std::string& stage, unsigned done,
                                                                             unsigned total) {
        progress.report(stage, done, total);
    });
    // Runs before `upgraded` is checked, so the bar's line is closed before the error message.
    progress.finish();
    if (!upgraded) throw CommandFailure("firmware upgrade of camera " + serial_ + " failed: " + usb->fwLastError());
    std::cout << "Firmware written" << (verify_ ? " and verified" : "") << "; camera " << serial_
              << " restarts with it." << std::endl;
}

}  // namespace vantrel::cli
