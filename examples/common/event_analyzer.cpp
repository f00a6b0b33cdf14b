/*
 * Works out how much recording time each viewer frame reads, and keeps a viewer's two frames:
 * event batches are painted into one while the other is handed out.
 */
#include "event_analyzer.h"

#include <algorithm>
#include <utility>

namespace vantrel::samples {

// At speed 0.5, 16666.5 us truncates to 16666. Speeds giving under 1 us, including 0, negatives
// and NaN, give 1, so playback always moves on.
uint64_t sliceDurationUs(double speed) {
    const double us = speed * static_cast<double>(kFrameSliceUs);
    const uint64_t truncated = us >= 1.0 ? static_cast<uint64_t>(us) : 0;
    return truncated == 0 ? 1 : truncated;
}

uint64_t sliceUntilEnd(double speed, uint64_t current, uint64_t end) {
    return current < end ? std::min(sliceDurationUs(speed), end - current) : 0;
}

void EventAnalyzer::setup(uint16_t width, uint16_t height) {
    drawingFrame_.create(height, width, CV_8UC3);
    shownFrame_.create(height, width, CV_8UC3);
    reset();
}

// Swapping the Mat headers moves no pixels; only `out` receives a copy, so the caller may keep or
// change it.
void EventAnalyzer::getDisplayFrame(cv::Mat& out) {
    std::swap(drawingFrame_, shownFrame_);
    drawingFrame_.setTo(background_);
    shownFrame_.copyTo(out);
}

void EventAnalyzer::reset() {
    drawingFrame_.setTo(background_);
    shownFrame_.setTo(background_);
}

void EventAnalyzer::paint(const Event2D* first, const Event2D* last) {
    for (const Event2D* e = first; e != last; ++e) {
        paintEvent(drawingFrame_, *e, onColour_, offColour_);
    }
}

}  // namespace vantrel::samples
