// Plays a RAW event file once, optionally in slow motion, and writes every
// shown frame to a video.
#include <ctime>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/highgui.hpp>
#include <opencv2/videoio.hpp>

#include "display_check.h"
#include "program_text.h"
#include "slow_motion_arguments.h"
#include "slow_motion_session.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace {

const char* const kWindowTitle = "Slow Motion Viewer";
constexpr int kKeyWaitMs = 33;
constexpr double kVideoFps = 30.0;

// A reader for `path` that is open, or null with the reason logged on the
// line after. A malformed header throws; it is reported like any other
// failed open.
std::unique_ptr<vantrel::EvFileReader> openReader(const std::string& path) {
    std::unique_ptr<vantrel::EvFileReader> reader = vantrel::EvFileReader::createFileReader(path);
    std::string reason;
    try {
        if (reader && reader->open()) {
            return reader;
        }
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (reader && !reader->openError().empty()) reason = reader->openError();
    VLOG_ERROR("Failed to open RAW file: %s", path.c_str());
    if (!reason.empty()) VLOG_ERROR("%s", reason.c_str());
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel;
    using namespace vantrel::samples;

    // Flushed at once: the messages interleave with the log lines on a terminal or in a file.
    std::cout.setf(std::ios::unitbuf);
    const std::string program = argv[0];
    const std::vector<std::string> args(argv + 1, argv + argc);
    SlowMotionOptions options;
    std::string invalidText;
    switch (parseSlowMotionArguments(args, defaultVideoPath(std::time(nullptr)), options, invalidText)) {
    case ArgumentsResult::Usage:
        std::cerr << "Usage: " << program << " <path_to_raw_file> [output_video_path] [slow_factor]\n"
                  << "   or: " << program << " <path_to_raw_file> [slow_factor]\n";
        return 1;
    case ArgumentsResult::InvalidSlowFactor:
        std::cerr << "Invalid slow_factor: " << invalidText << "\n";
        return 1;
    case ArgumentsResult::Ok:
        break;
    }

    // Said before the file is loaded (which may take a while): without a
    // display the window would abort the program.
    if (!displayAvailable()) {
        std::cerr << kNoDisplayMessage << "\n";
        return 1;
    }
    std::unique_ptr<EvFileReader> reader = openReader(options.inputPath);
    if (!reader) {
        return 1;
    }
    const uint16_t width = reader->getWidth();
    const uint16_t height = reader->getHeight();
    SlowMotionSession session(*reader, options.slowFactor, std::cout);

    cv::namedWindow(kWindowTitle, cv::WINDOW_NORMAL);
    cv::resizeWindow(kWindowTitle, width, height);

    cv::VideoWriter writer;
    const std::string codec = openFirstCodec([&](const std::string& fourcc) {
        return writer.open(options.outputPath, cv::VideoWriter::fourcc(fourcc[0], fourcc[1], fourcc[2], fourcc[3]),
                           kVideoFps, cv::Size(width, height), true);
    });
    if (codec.empty()) {
        std::cerr << "Failed to open output video: " << options.outputPath << "\n";
        cv::destroyAllWindows();
        return 2;
    }

    std::cout << "Controls:\n"
              << "  [Space] Toggle slow motion\n"
              << "  [Q]/[Esc] Exit\n"
              << "Output video: " << options.outputPath << "\n"
              << "Codec: " << codec << "\n"
              << "Slow factor: x" << fixedText(options.slowFactor, 1) << " (speed=" << fixedText(1.0 / options.slowFactor, 2)
              << "x)\n"
              << "Video recording started from playback begin.\n";

    cv::Mat frame;
    while (true) {
        session.nextFrame(frame);
        if (!frame.empty()) {
            cv::imshow(kWindowTitle, frame);
            if (writer.isOpened()) {
                writer.write(frame);
                session.countSavedFrame();
            }
        }
        if (session.state().ended) {
            break;
        }
        // waitKeyEx: waitKey keeps only the low byte, which makes the Left arrow (0xFF51) read as 'Q'.
        if (!session.handleKey(cv::waitKeyEx(kKeyWaitMs))) {
            break;
        }
    }

    if (writer.isOpened()) {
        writer.release();
    }
    cv::destroyAllWindows();
    std::cout << "Saved playback video: " << options.outputPath << " (frames=" << session.state().savedFrames << ")\n";
    return 0;
}
