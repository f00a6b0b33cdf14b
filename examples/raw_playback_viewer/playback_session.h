#pragma once

#include <cstdint>
#include <ostream>

#include <opencv2/core.hpp>

#include "event_analyzer.h"
#include "playback_controls.h"
#include "playback_state.h"
#include "vantrel/driver/file_reader/ev_file_reader.h"

namespace vantrel::samples {

// One played-back file: reads a slice per turn, keeps the decode rates,
// seeks and replays on keys. Everything but the window: the program shows
// composeFrame() and feeds the keys it reads to handleKey().
// One thread; the reader must be open and is used by this session alone.
class PlaybackSession {
public:
    // Sets up the frames for the file's geometry and seeks to its start.
    // Messages for the user go to `out`.
    PlaybackSession(EvFileReader& reader, std::ostream& out);

    // The part of a loop turn before the display: reads and paints the next
    // slice unless paused, refreshes the rates once per second of recording,
    // and takes the finished frame unless paused.
    void step();

    // The image to show (the last frame with the panel drawn over it), or
    // false when there is none yet.
    bool composeFrame(cv::Mat& out) const;

    // Acts on a key code from the loop's wait; false when the user quits.
    bool handleKey(int code);

    const PlaybackState& state() const { return state_; }

private:
    void readSlice();
    void updateStatistics();
    void seekForward();
    void seekBack();
    void replay();
    // Moves to `target` and starts the frames and the rates over there.
    void seekTo(uint64_t target);
    void mirrorPosition();

    EvFileReader& reader_;
    std::ostream& out_;
    EventAnalyzer analyzer_;
    cv::Mat display_;
    PlaybackState state_;
};

}  // namespace vantrel::samples
