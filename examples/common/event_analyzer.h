#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "vantrel/base/define/types.h"

namespace vantrel::samples {

// Recording time one viewer frame covers at speed 1, in microseconds.
inline constexpr uint64_t kFrameSliceUs = 33333;

// Recording time one frame covers at `speed`: truncated, at least 1 us.
uint64_t sliceDurationUs(double speed);

// The slice to read next from `current` at `speed` without asking the reader
// for time past `end` (the file's end time): sliceDurationUs(speed) cut at
// `end`, and 0 once `current` has reached it.
uint64_t sliceUntilEnd(double speed, uint64_t current, uint64_t end);

// Paints `event` into `frame` in `on` (polarity other than 0) or `off`; events
// outside the frame are ignored.
inline void paintEvent(cv::Mat& frame, const Event2D& event, const cv::Vec3b& on, const cv::Vec3b& off) {
    if (event.x < frame.cols && event.y < frame.rows) {
        frame.at<cv::Vec3b>(event.y, event.x) = event.p != 0 ? on : off;
    }
}

// The two frames of a playback viewer: events of the current time slice are
// painted into the drawing frame, the last finished slice is the shown frame.
// One thread only.
class EventAnalyzer {
public:
    static inline const cv::Vec3b kBackground{112, 112, 112};
    static inline const cv::Vec3b kOnColour{255, 255, 255};
    static inline const cv::Vec3b kOffColour{0, 0, 0};

    // (Re)creates both frames, `height` rows by `width` columns, in the background.
    void setup(uint16_t width, uint16_t height);
    // The painted frame becomes the shown one and is copied into `out`; the
    // drawing frame starts over in the background.
    void getDisplayFrame(cv::Mat& out);
    // Both frames back to the background.
    void reset();

    // Paints [first, last) into the drawing frame; later events overwrite earlier ones.
    void paint(const Event2D* first, const Event2D* last);

    const cv::Mat& drawingFrame() const { return drawingFrame_; }

private:
    cv::Mat drawingFrame_;
    cv::Mat shownFrame_;
    cv::Vec3b background_ = kBackground;
    cv::Vec3b onColour_ = kOnColour;
    cv::Vec3b offColour_ = kOffColour;
};

}  // namespace vantrel::samples
