/*
 * Helpers for the live view of one camera: checking the sync role, naming recordings, formatting
 * rates, mapping keys, and sizing the window image and its overlay. LiveFrames collects event
 * batches into a drawing frame and swaps it with the shown frame under frameMutex_ once a frame
 * spans more than kFrameSpanUs. The display side copies the shown frame, shrinks it to the window
 * with shrinkKeepingEvents, and draws the overlay scaled by liveTextZoom.
 */
#include "live_view.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "program_text.h"
#include "text_backing.h"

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
    // Bytes are divided by 2^20 but events by 10^6; for example, 2097152 bytes and 3000000 events
    // give "2.00 MB/s  |  3.00 Mev/s".
    std::snprintf(text, sizeof(text), "%.2f MB/s  |  %.2f Mev/s", static_cast<double>(bytes) / 1048576.0,
                  static_cast<double>(events) / 1000000.0);
    return text;
}

LiveKey liveKeyOf(int code) {
    // The whole code is compared, so only lowercase 'q' quits, and a code with higher bits set
    // matches nothing.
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

cv::Size fitKeepingAspect(cv::Size shape, cv::Size area) {
    // A zero or negative dimension on either side returns shape unchanged, which also avoids
    // dividing by zero below.
    if (area.width <= 0 || area.height <= 0 || shape.width <= 0 || shape.height <= 0) return shape;
    // Widths and heights multiplied out in 64 bits: no rounding of a ratio.
    const int64_t widthForHeight = int64_t{area.height} * shape.width / shape.height;
    // For shape 640x360 in area 800x600, 600*640/360 = 1066 exceeds 800, so the height is fitted
    // instead: 800*360/640 = 450, giving 800x450.
    if (widthForHeight <= area.width) return {static_cast<int>(std::max<int64_t>(1, widthForHeight)), area.height};
    const int64_t heightForWidth = int64_t{area.width} * shape.height / shape.width;
    return {area.width, static_cast<int>(std::max<int64_t>(1, heightForWidth))};
}

double liveTextZoom(cv::Size image) {
    // The smaller ratio sets the zoom: 1280x720 gives 2, 800x450 gives 1.25, and 320x180 stays at
    // 1.
    return std::max(1.0, std::min(static_cast<double>(image.width) / kLiveTextSize.width,
                                  static_cast<double>(image.height) / kLiveTextSize.height));
}

void drawLiveOverlay(cv::Mat& image, const LiveOverlay& overlay) {
    const double zoom = liveTextZoom(image.size());
    const auto at = [zoom](int x, int y) { return cv::Point(static_cast<int>(x * zoom), static_cast<int>(y * zoom)); };
    // The value rounds half up and is at least 1; thickness 2 at zoom 1.25 gives 3.
    const auto stroke = [zoom](int thickness) { return std::max(1, static_cast<int>(thickness * zoom + 0.5)); };
    drawTextBlock(image, {
                             {overlay.mode, at(10, 30), 0.8 * zoom, stroke(2), roleColour(overlay.mode)},
                             {"S/N: " + overlay.serial, at(10, 55), 0.5 * zoom, stroke(1), live_colour::kSerial},
                             {ratesText(overlay.bytes, overlay.events), at(10, 80), 0.5 * zoom, stroke(1),
                              live_colour::kRates},
                         });
    if (overlay.recording) {
        const int right = image.cols;
        const OverlayText rec{"REC", cv::Point(right - static_cast<int>(65 * zoom), static_cast<int>(26 * zoom)),
                              0.5 * zoom, stroke(1), live_colour::kRecording};
        const cv::Point dotCentre(right - static_cast<int>(20 * zoom), static_cast<int>(20 * zoom));
        const int dotRadius = static_cast<int>(8 * zoom);
        const int reach = dotRadius + kTextBackingMargin;
        const cv::Rect dotBox(dotCentre.x - reach, dotCentre.y - reach, 2 * reach + 1, 2 * reach + 1);
        // The text and the dot share one backing box: the union of the text's box and the dot's
        // square grown by kTextBackingMargin, clipped to the image.
        const cv::Rect box = (textBackingBox(rec, image.size()) | dotBox) & cv::Rect(cv::Point(0, 0), image.size());
        // The box is filled first so that the dot and the text sit on top of it.
        cv::rectangle(image, box, kTextBacking, cv::FILLED, cv::LINE_8);
        cv::circle(image, dotCentre, dotRadius, live_colour::kRecording, cv::FILLED, cv::LINE_8);
        cv::putText(image, rec.text, rec.origin, cv::FONT_HERSHEY_SIMPLEX, rec.scale, rec.colour, rec.thickness,
                    cv::LINE_8);
    }
}

cv::Size liveWindowSize(int width, int height) {
    // Cameras up to 640 wide, and non-positive widths, keep their size, which also avoids dividing
    // by zero.
    if (width <= kLiveWindowWidth || width <= 0) return {width, height};
    // Rounded to the nearest pixel: 1280x720 gives (460800 + 640) / 1280 = 360.
    const int shrunkHeight = static_cast<int>((static_cast<int64_t>(height) * kLiveWindowWidth + width / 2) / width);
    return {kLiveWindowWidth, std::max(shrunkHeight, 1)};
}

void shrinkKeepingEvents(const cv::Mat& frame, cv::Size size, const cv::Vec3b& background, cv::Mat& out) {
    if (frame.size() == size) {
        frame.copyTo(out);
        return;
    }
    out.create(size, CV_8UC3);
    const int rows = frame.rows;
    const int cols = frame.cols;
    for (int y = 0; y < size.height; ++y) {
        const int rowBegin = y * rows / size.height;
        // Each block covers at least one row, even when enlarging; 720 rows shrunk to 360 give
        // rows 2y and 2y+1.
        const int rowEnd = std::max((y + 1) * rows / size.height, rowBegin + 1);
        cv::Vec3b* target = out.ptr<cv::Vec3b>(y);
        for (int x = 0; x < size.width; ++x) {
            const int colBegin = x * cols / size.width;
            const int colEnd = std::max((x + 1) * cols / size.width, colBegin + 1);
            cv::Vec3b pixel = background;
            // The scan stops at the first non-background pixel, row by row and left to right; the
            // break ends a row, and this condition ends the block.
            for (int r = rowBegin; r < rowEnd && pixel == background; ++r) {
                const cv::Vec3b* source = frame.ptr<cv::Vec3b>(r);
                for (int c = colBegin; c < colEnd; ++c) {
                    if (source[c] != background) {
                        pixel = source[c];
                        break;
                    }
                }
            }
            target[x] = pixel;
        }
    }
}

// Both frames start as background, so copyShown() gives background before the first swap.
LiveFrames::LiveFrames(int width, int height)
    : width_(width),
      height_(height),
      drawing_(height, width, CV_8UC3, live_colour::kBackground),
      shown_(height, width, CV_8UC3, live_colour::kBackground) {}

void LiveFrames::onEvents(const Event2D* first, const Event2D* last) {
    // An empty batch has no last event to read below.
    if (first == last) {
        return;
    }
    if (!started_) {
        frameStart_ = first->t;
        started_ = true;
    }
    for (const Event2D* e = first; e != last; ++e) {
        // Frame start only ever moves down inside this loop, so after it lastT is at least
        // frameStart_ and the subtraction below cannot wrap.
        if (e->t < frameStart_) {
            frameStart_ = e->t;
            drawing_.setTo(live_colour::kBackground);
        }
        if (e->x < width_ && e->y < height_) {
            // Polarity 1 is drawn as on; any other value is drawn as off.
            drawing_.at<cv::Vec3b>(e->y, e->x) = e->p == 1 ? live_colour::kOn : live_colour::kOff;
        }
    }
    const uint64_t lastT = (last - 1)->t;
    // With frameStart_ at 1000, a lastT of 34000 (a span of 33000) swaps the frames, while 33999
    // does not.
    if (lastT - frameStart_ > kFrameSpanUs) {
        std::lock_guard<std::mutex> lock(frameMutex_);
        // Exchanging and clearing under the lock keeps copyShown() from reading a frame that is
        // being cleared.
        std::swap(drawing_, shown_);
        drawing_.setTo(live_colour::kBackground);
        // The next period starts at this batch's last event, and all of this batch went into the
        // frame just finished.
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
    // Filled outside the lock, since only `out` and the fixed sizes are used.
    if (out.empty()) {
        out = cv::Mat(height_, width_, CV_8UC3, live_colour::kBackground);
    }
}

}  // namespace vantrel::samples
