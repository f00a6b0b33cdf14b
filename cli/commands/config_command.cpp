/*
 * Holds the two `config` subcommands that move a camera's tool settings between the device and a
 * JSON file. Export writes into a StagedOutput, commits it only when the camera reported success
 * and no interrupt came, and sends its summary line to standard error when the document went to
 * standard output. Import checks that the file can be read, then has the camera apply it and gets
 * a report of applied and refused settings. Each refusal is printed, and the command fails when
 * nothing was applied. Both open the camera by serial number through openCamera and close it
 * before judging the outcome.
 */
#include "commands/config_command.h"

#include <exception>
#include <fstream>
#include <iostream>

#include <CLI/CLI.hpp>

#include "app/command_failure.h"
#include "common/camera_survey.h"
#include "common/interrupt_flag.h"
#include "common/staged_output.h"

namespace vantrel::cli {

ConfigExportCommand::ConfigExportCommand(CLI::App& config)
    : Command(config, "export", "Write every tool setting of a camera to a JSON file") {
    app().add_option("SERIAL", serial_, "Serial number of the camera (see 'vantrel list')")->required();
    app().add_option("FILE", path_, "The JSON file to write")->required();
}

void ConfigExportCommand::run() {
    // Ctrl-C while the camera opens must not leave the staged file behind.
    InterruptFlag interrupt;
    // JSON streams: a FIFO or a device is written in place.
    StagedOutput staged(path_, StagedOutput::Streams::WrittenInPlace);
    EvCameraService service;
    std::shared_ptr<ICamera> camera = openCamera(service, serial_);
    const bool written = camera->exportCameraConfig(staged.path());
    // Closing comes before the checks below, so an interrupted or failed write still closes the
    // camera.
    camera->close();
    // The interrupt is checked before `written`, so a write cut short by Ctrl-C is reported as
    // interrupted and not as a failure. Without commit() the staged file is not kept.
    if (interrupt.raised()) throw CommandFailure("interrupted; " + path_ + " was not written");
    if (!written) throw CommandFailure("writing " + path_ + " failed");
    staged.commit();
    // A document written to standard output keeps it to itself.
    std::ostream& summary = staged.isStandardOutput() ? std::cerr : std::cout;
    summary << "Wrote the tool settings of camera " << serial_ << " to " << path_ << std::endl;
}

ConfigImportCommand::ConfigImportCommand(CLI::App& config)
    : Command(config, "import", "Apply a JSON file of tool settings to a camera") {
    app().add_option("SERIAL", serial_, "Serial number of the camera (see 'vantrel list')")->required();
    app().add_option("FILE", path_, "The JSON file to apply (as 'config export' writes it)")->required();
}

void ConfigImportCommand::run() {
    // Fails on an unreadable path before any camera is opened.
    if (!std::ifstream(path_)) throw CommandFailure("cannot read " + path_);
    EvCameraService service;
    std::shared_ptr<ICamera> camera = openCamera(service, serial_);
    bool read = false;
    ConfigImportReport report;
    // Used when importCameraConfig returns false without throwing. A thrown exception replaces it
    // with its own text.
    std::string reason = "it must be a JSON object of tool settings";
    try {
        read = camera->importCameraConfig(path_, report);
    } catch (const std::exception& e) {
        reason = e.what();
    }
    camera->close();
    if (!read) throw CommandFailure("cannot apply " + path_ + ": " + reason);
    for (const std::string& refusal : report.refused) std::cerr << "vantrel: not applied: " << refusal << "\n";
    // Refusals were already printed. A file that changed nothing fails with status 1.
    if (report.applied.empty()) {
        throw CommandFailure("nothing of " + path_ + " was applied to camera " + serial_);
    }
    std::cout << "Applied " << path_ << " to camera " << serial_;
    // The count shows only when something was refused: 5 applied and 2 refused print " (5 of 7
    // settings)".
    if (!report.refused.empty()) {
        std::cout << " (" << report.applied.size() << " of " << report.applied.size() + report.refused.size()
                  << " settings)";
    }
    std::cout << std::endl;
}

}  // namespace vantrel::cli
