#include "live_view.h"

#include <cstdio>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "program_text.h"

namespace vantrel::samples {

namespace {

// A frame ends once its events span more than this (33 ms of camera time).
constexpr uint64_t kFrameSpanUs = 32999;

}  // namespace

bool isValidSyncMode(const std::string& mode) {
    for (const char* valid : kSyncModes) {
        if (mode == valid) {
            return true;
        }
    }
    return false;
}

cv::Scalar roleColour(const std::string& mode) {
    if (mode == "MASTER") {
        return live_colour::kMaster;
    }
    if (mode == "SLAVE") {
        return live_colour::kSlave;
    }
    return live_colour::kStandalone;
}

std::string recordingFileName(const std::string& mode, const std::string& serial, std::time_t now) {
    return "recording_" + mode + "_" + serial + "_" + localTimeText(now, "%Y%m%d_%H%M%S") + ".raw";
}

std::string ratesText(uint64_t bytes, uint64_t events) {
    char text[128];
    std::snprintf(text, sizeof(text), "%.2f MB/s  |  %.2f Mev/s", static_cast<double>(bytes) / 1048576.0,
                  static_cast<double>(events) / 1000000.0);
    return text;
}

LiveKey liveKeyOf(int code) {
    switch (code) {
    case 'q':
    case 27:
        return LiveKey::Quit;
    case ' ':
        return LiveKey::ToggleRecording;
    default:
        return LiveKey::None;
    }
}

void drawLiveOverlay(cv::Mat& image, const LiveOverlay& overlay) {
    const int font = cv::FONT_HERSHEY_SIMPLEX;
    cv::putText(image, overlay.mode, cv::Point(10, 30), font, 0.8, roleColour(overlay.mode), 2, cv::LINE_8);
    cv::putText(image, "S/N: " + overlay.serial, cv::Point(10, 55), font, 0.5, live_colour::kSerial, 1, cv::LINE_8);
    cv::putText(image, ratesText(overlay.bytes, overlay.events), cv::Point(10, 80), font, 0.5, live_colour::kRates, 1,
                cv::LINE_8);
    if (overlay.recording) {
        cv::circle(image, cv::Point(image.cols - 20, 20), 8, live_colour::kRecording, cv::FILLED, cv::LINE_8);
        cv::putText(image, "REC", cv::Point(image.cols - 65, 26), font, 0.5, live_colour::kRecording, 1, cv::LINE_8);
    }
}

LiveFrames::LiveFrames(int width, int height)
    : width_(width),
      height_(height),
      drawing_(height, width, CV_8UC3, live_colour::kBackground),
      shown_(height, width, CV_8UC3, live_colour::kBackground) {}

void LiveFrames::onEvents(const Event2D* first, const Event2D* last) {
    if (first == last) {
        return;
    }
    if (!started_) {
        frameStart_ = first->t;
        started_ = true;
    }
    for (const Event2D* e = first; e != last; ++e) {
        if (e->t < frameStart_) {
            frameStart_ = e->t;
            drawing_.setTo(live_colour::kBackground);
        }
        if (e->x < width_ && e->y < height_) {
            drawing_.at<cv::Vec3b>(e->y, e->x) = e->p == 1 ? live_colour::kOn : live_colour::kOff;
        }
    }
    const uint64_t lastT = (last - 1)->t;
    if (lastT - frameStart_ > kFrameSpanUs) {
        std::lock_guard<std::mutex> lock(frameMutex_);
        std::swap(drawing_, shown_);
        drawing_.setTo(live_colour::kBackground);
        frameStart_ = lastT;
    }
}

void LiveFrames::copyShown(cv::Mat& out) const {
    {
        std::lock_guard<std::mutex> lock(frameMutex_);
        if (!shown_.empty()) {
            shown_.copyTo(out);
        }
    }
    if (out.empty()) {
        out = cv::Mat(height_, width_, CV_8UC3, live_colour::kBackground);
    }
}

}  // namespace vantrel::samples
