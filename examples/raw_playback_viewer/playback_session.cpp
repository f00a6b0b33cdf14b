/*
 * Drives playback of one open reader: each step() reads a time slice sized by the speed, paints it
 * into the analyzer and takes the analyzer's frame, while handleKey() changes the speed, pauses,
 * seeks or replays. The panel draws from state_ alone, and step() and handleKey() end with
 * mirrorPosition() so the reader's timestamp and index there are current. Seeks go through
 * seekTo(), which clears the painted frames and restarts the rate period at the target.
 */
#include "playback_session.h"

#include "playback_panel.h"
#include "program_text.h"

namespace vantrel::samples {

namespace {

constexpr uint64_t kSeekStepUs = 1000000;
constexpr uint64_t kStatisticsPeriodUs = 999999;

}  // namespace

PlaybackSession::PlaybackSession(EvFileReader& reader, std::ostream& out) : reader_(reader), out_(out) {
    reader_.getStartTime(state_.startTs);
    reader_.getEndTime(state_.endTs);
    reader_.getEventCount(state_.eventCount);
    // The first rates appear only after a full period of recording past the start.
    state_.statsTs = state_.startTs;
    analyzer_.setup(reader_.getWidth(), reader_.getHeight());
    reader_.seekToTimestamp(state_.startTs);
    mirrorPosition();
}

void PlaybackSession::step() {
    if (!state_.paused && !state_.ended) {
        readSlice();
    }
    updateStatistics();
    if (!state_.paused) {
        analyzer_.getDisplayFrame(display_);
    }
    mirrorPosition();
}

void PlaybackSession::readSlice() {
    // The last slice ends at the file's end: asking past it would make the
    // reader warn at every normal end of playback.
    const uint64_t slice = sliceUntilEnd(state_.speed, reader_.getCurrentTimestamp(), state_.endTs);
    state_.sliceEvents = 0;
    if (slice > 0) {
        const auto events = reader_.readEventsByTimeInterval(slice);
        analyzer_.paint(events->data(), events->data() + events->size());
        state_.sliceEvents = events->size();
    }
    // Ending sets paused too, so step() neither reads nor takes frames afterwards and this message
    // is printed once per playback.
    const bool end = reader_.isEndReached() || reader_.getCurrentTimestamp() >= state_.endTs;
    state_.paused = end;
    state_.ended = end;
    if (end) {
        out_ << "Playback finished. Press Space to replay.\n";
    }
}

void PlaybackSession::updateStatistics() {
    const uint64_t now = reader_.getCurrentTimestamp();
    // The first test keeps the unsigned difference from wrapping; rates refresh once the position
    // is at least 1,000,000 past statsTs: with statsTs 5,000,000, now 5,999,999 waits and
    // 6,000,000 refreshes.
    if (now < state_.statsTs || now - state_.statsTs <= kStatisticsPeriodUs) {
        return;
    }
    uint64_t bytes = 0;
    uint64_t events = 0;
    if (reader_.getDecodeStatistics(bytes, events)) {
        state_.mbPerSecond = static_cast<double>(bytes) / 1048576.0;
        state_.meventsPerSecond = static_cast<double>(events) / 1000000.0;
    } else {
        state_.mbPerSecond = 0.0;
        state_.meventsPerSecond = 0.0;
    }
    state_.statsTs = now;
}

bool PlaybackSession::composeFrame(cv::Mat& out) const {
    if (display_.empty()) {
        return false;
    }
    // The panel goes on a copy: while paused the same frame is shown every
    // turn, and darkening it again each time would turn the panel black.
    display_.copyTo(out);
    drawPlaybackPanel(out, state_);
    return true;
}

bool PlaybackSession::handleKey(int code) {
    switch (playbackKeyOf(code)) {
    case PlaybackKey::Quit:
        return false;
    case PlaybackKey::PlayPause:
        // At the end Space replays: toggling paused alone would leave ended set, and step() would
        // still read nothing.
        if (state_.ended) {
            replay();
        } else {
            state_.paused = !state_.paused;
            out_ << (state_.paused ? "Paused.\n" : "Playing.\n");
        }
        break;
    case PlaybackKey::SeekBack:
        seekBack();
        break;
    case PlaybackKey::SeekForward:
        seekForward();
        break;
    case PlaybackKey::Faster:
        state_.speed = fasterSpeed(state_.speed);
        out_ << "Speed: " << state_.speed << "x\n";
        break;
    case PlaybackKey::Slower:
        state_.speed = slowerSpeed(state_.speed);
        out_ << "Speed: " << state_.speed << "x\n";
        break;
    case PlaybackKey::ResetSpeed:
        out_ << "Speed reset: 1x\n";
        state_.speed = 1.0;
        break;
    case PlaybackKey::None:
        break;
    }
    mirrorPosition();
    return true;
}

void PlaybackSession::seekTo(uint64_t target) {
    reader_.seekToTimestamp(target);
    analyzer_.reset();
    uint64_t bytes = 0;
    uint64_t events = 0;
    // Its counts are dropped; the rates stay 0 until a full period past the target has been
    // played.
    reader_.getDecodeStatistics(bytes, events);
    state_.statsTs = target;
    state_.mbPerSecond = 0.0;
    state_.meventsPerSecond = 0.0;
}

void PlaybackSession::seekForward() {
    const uint64_t current = reader_.getCurrentTimestamp();
    // Clamped to the end: at 9,500,000 with the end at 10,000,000 the target is the end; paused
    // and ended stay as they were.
    const uint64_t target = current + kSeekStepUs < state_.endTs ? current + kSeekStepUs : state_.endTs;
    seekTo(target);
    out_ << "Seek >> " << formatTime(static_cast<int64_t>(target) - static_cast<int64_t>(state_.startTs)) << "\n";
}

void PlaybackSession::seekBack() {
    const uint64_t current = reader_.getCurrentTimestamp();
    // Clamped to the start without unsigned wrap: with start 0, 2,500,000 goes to 1,500,000 and
    // 800,000 to 0. Seeking back also resumes playback, even from the end.
    const uint64_t target =
        current > state_.startTs && current - state_.startTs > kSeekStepUs ? current - kSeekStepUs : state_.startTs;
    seekTo(target);
    out_ << "Seek << " << formatTime(static_cast<int64_t>(target) - static_cast<int64_t>(state_.startTs)) << "\n";
    state_.paused = false;
    state_.ended = false;
}

void PlaybackSession::replay() {
    seekTo(state_.startTs);
    // Releasing the frame makes composeFrame() return false until a new slice is painted, so the
    // end frame is not shown again.
    display_.release();
    out_ << "Replaying from start.\n";
    state_.paused = false;
    state_.ended = false;
}

void PlaybackSession::mirrorPosition() {
    state_.currentTs = reader_.getCurrentTimestamp();
    state_.currentEventIndex = reader_.getCurrentEventIndex();
}

}  // namespace vantrel::samples
