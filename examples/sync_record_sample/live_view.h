#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "vantrel/base/define/types.h"

namespace vantrel::samples {

// Colours of the live view (blue, green, red).
namespace live_colour {
inline const cv::Vec3b kBackground{20, 20, 20};
inline const cv::Vec3b kOn{0, 255, 0};
inline const cv::Vec3b kOff{0, 0, 255};
inline const cv::Scalar kMaster{0, 200, 255};
inline const cv::Scalar kSlave{255, 180, 0};
inline const cv::Scalar kStandalone{180, 180, 180};
inline const cv::Scalar kSerial{200, 200, 200};
inline const cv::Scalar kRates{0, 255, 0};
inline const cv::Scalar kRecording{0, 0, 255};
}  // namespace live_colour

// The synchronisation roles, as the sync tool names them.
inline constexpr std::array<const char*, 3> kSyncModes{"MASTER", "SLAVE", "STANDALONE"};

// Exactly one of kSyncModes (case-sensitive).
bool isValidSyncMode(const std::string& mode);

// Colour of the role text for a valid mode.
cv::Scalar roleColour(const std::string& mode);

// "recording_<mode>_<serial>_YYYYmmdd_HHMMSS.raw" for the local time `now`.
std::string recordingFileName(const std::string& mode, const std::string& serial, std::time_t now);

// "<MB> MB/s  |  <Mev> Mev/s" for one statistics period.
std::string ratesText(uint64_t bytes, uint64_t events);

enum class LiveKey { None, Quit, ToggleRecording };

// q and Esc quit, Space starts or stops a recording.
LiveKey liveKeyOf(int code);

struct LiveOverlay {
    std::string mode;
    std::string serial;
    uint64_t bytes = 0;
    uint64_t events = 0;
    bool recording = false;
};

// Role, serial number, rates and, while recording, a red dot with "REC", on
// dark boxes that keep them readable over any events. Drawn on the image as
// shown, at the window's size (see shrinkKeepingEvents), so that the window
// never scales the letters: their size is that of a 640 x 360 image or
// larger, grown with the image (liveTextZoom).
void drawLiveOverlay(cv::Mat& image, const LiveOverlay& overlay);

// The largest size of `shape`'s aspect that fits in `area`; `shape` itself
// when the area is empty (a window not shown yet).
cv::Size fitKeepingAspect(cv::Size shape, cv::Size area);

// Image size at which the overlay's texts have their base size.
inline const cv::Size kLiveTextSize{640, 360};
// How much the overlay's texts grow in an image of `size`: as much as the
// image is larger than kLiveTextSize both ways, and never below 1, so that a
// small window keeps letters one can read.
double liveTextZoom(cv::Size size);

// Width of the live window; its height keeps the camera's aspect (640 x 360
// for a 1280 x 720 sensor). A narrower camera is shown at its own size.
inline constexpr int kLiveWindowWidth = 640;
cv::Size liveWindowSize(int width, int height);

// `frame` shrunk to `size` so that single events stay visible: each pixel of
// `out` is the first pixel of its block of `frame` (row by row) that is not
// the background, or the background when the block has none.
void shrinkKeepingEvents(const cv::Mat& frame, cv::Size size, const cv::Vec3b& background, cv::Mat& out);

// Frames of live events: the events of each 33 ms of camera time are painted
// into a drawing frame, which then becomes the shown frame.
//
// Threads: onEvents() is called by the camera's pipeline thread only and owns
// the drawing frame and the frame period; copyShown() is called by the display
// thread. frameMutex_ guards the shown frame and the exchange of the frames.
class LiveFrames {
public:
    LiveFrames(int width, int height);

    // Paints a batch; starts a new frame once the batch's last event is more
    // than 33 ms past the start of the current one. A timestamp that goes
    // backwards drops the frame painted so far and restarts the period there.
    void onEvents(const Event2D* first, const Event2D* last);

    // A copy of the last finished frame (the background before the first).
    void copyShown(cv::Mat& out) const;

private:
    const int width_;
    const int height_;

    cv::Mat drawing_;
    uint64_t frameStart_ = 0;
    bool started_ = false;

    mutable std::mutex frameMutex_;
    cv::Mat shown_;
};

}  // namespace vantrel::samples
