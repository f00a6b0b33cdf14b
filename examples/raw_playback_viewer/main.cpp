// Plays a RAW event file in a window: pause, speed steps and seeking by key.
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/highgui.hpp>

#include "display_check.h"
#include "playback_session.h"
#include "program_text.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace {

const char* const kWindowTitle = "Vantrel RAW Playback";
constexpr int kKeyWaitMs = 33;

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    using namespace vantrel::samples;

    // Flushed at once: the messages interleave with the log lines on a terminal or in a file.
    std::cout.setf(std::ios::unitbuf);
    std::cout << "RAW file interactive playback viewer.\nPress 'q' or ESC to quit.\n"
                 "Space: Play/Pause  +/-: Speed  Arrow: Seek +/-1s  R: Reset speed\n";
    if (argc < 2 || std::any_of(argv + 1, argv + argc, [](const char* arg) { return isHelpRequest(arg); })) {
        std::cerr << "Usage: " << argv[0] << " <event_file_path>\n";
        return 1;
    }
    std::cout << "\n";
    const std::string path = argv[1];
    std::cout << "Event file: " << path << "\n";
    // Said before the file is loaded (which may take a while): without a
    // display the window would abort the program.
    if (!displayAvailable()) {
        std::cerr << kNoDisplayMessage << "\n";
        return 1;
    }

    std::unique_ptr<EvFileReader> reader = EvFileReader::createFileReader(path);
    if (!reader) {
        VLOG_ERROR("Failed to create file reader: %s", path.c_str());
        return 1;
    }
    // A malformed header throws; the viewer reports it like any other failed
    // open, with the reader's reason on the line after.
    bool opened = false;
    try {
        opened = reader->open();
    } catch (const std::exception& e) {
        if (reader->openError().empty()) VLOG_ERROR("open() failed! %s", e.what());
    }
    if (!opened) {
        VLOG_ERROR("open() failed!");
        if (!reader->openError().empty()) VLOG_ERROR("%s", reader->openError().c_str());
        return 1;
    }

    const uint16_t width = reader->getWidth();
    const uint16_t height = reader->getHeight();
    uint64_t startTs = 0;
    uint64_t endTs = 0;
    uint64_t eventCount = 0;
    EvFileInfo info;
    reader->getStartTime(startTs);
    reader->getEndTime(endTs);
    reader->getEventCount(eventCount);
    reader->getFileMetadata(info);
    VLOG_INFO("Resolution: %d x %d", width, height);
    VLOG_INFO("Duration  : %s",
              formatTime(static_cast<int64_t>(endTs) - static_cast<int64_t>(startTs)).c_str());
    VLOG_INFO("Events    : %llu", static_cast<unsigned long long>(eventCount));
    VLOG_INFO("Start ts  : %llu", static_cast<unsigned long long>(startTs));
    VLOG_INFO("End   ts  : %llu", static_cast<unsigned long long>(endTs));

    cv::namedWindow(kWindowTitle, cv::WINDOW_NORMAL);
    cv::resizeWindow(kWindowTitle, width, height);
    PlaybackSession session(*reader, std::cout);

    cv::Mat frame;
    while (true) {
        session.step();
        if (session.composeFrame(frame)) {
            cv::imshow(kWindowTitle, frame);
        }
        // waitKeyEx: waitKey keeps only the low byte, which makes the Left arrow (0xFF51) read as 'Q'.
        if (!session.handleKey(cv::waitKeyEx(kKeyWaitMs))) {
            break;
        }
    }

    cv::destroyAllWindows();
    std::cout << "Application exited.\n";
    reader.reset();
    return 0;
}
