#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include <opencv2/core.hpp>

#include "event_analyzer.h"
#include "slow_motion_overlay.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::samples {

// Plays a file once from start to end, slice by slice, in normal or slow
// motion. Everything but the window and the video: the program shows and
// writes the frames nextFrame() gives. One thread; the reader must be open
// and is used by this session alone.
class SlowMotionSession {
public:
    // Sets up the frames for the file's geometry and seeks to its start.
    SlowMotionSession(EvFileReader& reader, double slowFactor, std::ostream& out);

    // Reads and paints the next slice unless the end was reached, then takes
    // the finished frame with the overlay drawn over it into `frame`.
    void nextFrame(cv::Mat& frame);

    // The frame last given was written to the video.
    void countSavedFrame() { ++state_.savedFrames; }

    // Acts on a key code from the loop's wait; false when the user quits.
    // A change of mode applies from the next slice.
    bool handleKey(int code);

    const SlowMotionState& state() const { return state_; }

private:
    EvFileReader& reader_;
    std::ostream& out_;
    EventAnalyzer analyzer_;
    SlowMotionState state_;
    uint64_t endTs_ = 0;
};

}  // namespace vantrel::samples
