/*
 * Plays one file: the constructor stores the end timestamp, seeks to the start and sizes the
 * analyzer to the file. Each nextFrame() reads a slice whose length follows state_.speed, paints
 * it, checks for the end and returns the analyzer's frame with the overlay. handleKey() changes
 * the mode and recomputes the speed that the next nextFrame() call uses.
 */
#include "slow_motion_session.h"

namespace vantrel::samples {

SlowMotionSession::SlowMotionSession(EvFileReader& reader, double slowFactor, std::ostream& out)
    : reader_(reader), out_(out) {
    state_.slowFactor = slowFactor;
    uint64_t startTs = 0;
    reader_.getStartTime(startTs);
    // Read once here; it bounds every slice that is read later.
    reader_.getEndTime(endTs_);
    reader_.seekToTimestamp(startTs);
    analyzer_.setup(reader_.getWidth(), reader_.getHeight());
}

void SlowMotionSession::nextFrame(cv::Mat& frame) {
    if (!state_.ended) {
        // The last slice ends at the file's end: asking past it would make
        // the reader warn at every normal end of playback.
        const uint64_t slice = sliceUntilEnd(state_.speed, reader_.getCurrentTimestamp(), endTs_);
        // Nothing is read or painted for an empty slice.
        if (slice > 0) {
            const auto events = reader_.readEventsByTimeInterval(slice);
            analyzer_.paint(events->data(), events->data() + events->size());
        }
        // Only this line sets ended, and only to true, so the message prints once and later calls
        // just redraw the last frame.
        state_.ended = reader_.isEndReached() || reader_.getCurrentTimestamp() >= endTs_;
        if (state_.ended) {
            out_ << "Playback finished.\n";
        }
    }
    analyzer_.getDisplayFrame(frame);
    // The analyzer can return an empty frame, and then no overlay is drawn.
    if (!frame.empty()) {
        drawSlowMotionOverlay(frame, state_);
    }
}

bool SlowMotionSession::handleKey(int code) {
    switch (slowMotionKeyOf(code)) {
    case SlowMotionKey::Quit:
        return false;
    case SlowMotionKey::ToggleSlow:
        state_.slow = !state_.slow;
        out_ << "Slow motion " << (state_.slow ? "ON" : "OFF") << "\n";
        break;
    case SlowMotionKey::None:
        break;
    }
    // Recomputed on every key, None included; a slowFactor of 100 gives 0.01.
    state_.speed = state_.slow ? 1.0 / state_.slowFactor : 1.0;
    return true;
}

}  // namespace vantrel::samples
