/*
 * Prints the bus survey as a table: a header row, then one row per surveyed camera. A camera that
 * is not free shows "-" for serial and firmware, as does a free camera whose firmware string is
 * empty.
 */
#include "commands/list_command.h"

#include <iostream>

#include <CLI/CLI.hpp>

#include "common/camera_survey.h"
#include "common/text_table.h"

namespace vantrel::cli {

ListCommand::ListCommand(CLI::App& parent)
    : Command(parent, "list", "List the cameras on the bus: model, serial number, firmware version, free or busy") {}

void ListCommand::run() {
    const std::vector<SurveyedCamera> cameras = surveyCameras();
    // With no camera at all, the virtual-camera hint is printed instead of a table with only its
    // header.
    if (cameras.empty()) {
        std::cout << "No camera found (" << kVirtualCameraHint << ").\n";
        return;
    }
    TextTable table;
    table.addRow({"MODEL", "SERIAL", "FIRMWARE", "STATE"});
    for (const SurveyedCamera& camera : cameras) {
        const bool free = camera.state == SurveyedCamera::State::Free;
        const std::string& firmware = camera.description.firmware_version;
        table.addRow({camera.model, free ? camera.description.serial_number : "-",
                      free && !firmware.empty() ? firmware : "-", stateText(camera.state)});
    }
    table.print(std::cout);
}

}  // namespace vantrel::cli
