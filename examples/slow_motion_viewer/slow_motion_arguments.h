#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace vantrel::samples {

inline constexpr double kDefaultSlowFactor = 100.0;

// Converts `text` with strtod. True, with `value` stored, only when the whole
// non-empty text is a number greater than 0; otherwise `value` is unchanged.
bool tryParsePositiveDouble(const std::string& text, double& value);

struct SlowMotionOptions {
    std::string inputPath;
    std::string outputPath;
    double slowFactor = kDefaultSlowFactor;
};

enum class ArgumentsResult { Ok, Usage, InvalidSlowFactor };

// Reads `<raw file> [output video] [slow factor]` or `<raw file> [slow factor]`
// from `args` (the arguments after the program name); -h or --help anywhere
// asks for the usage, as no argument does. A second argument that
// is not a positive number is the output path; a third must be one. The slow
// factor is never below 1. On InvalidSlowFactor `invalidText` is the
// offending argument.
ArgumentsResult parseSlowMotionArguments(const std::vector<std::string>& args, const std::string& defaultOutputPath,
                                         SlowMotionOptions& options, std::string& invalidText);

// "slow_motion_YYYYmmdd_HHMMSS.mp4" for the local time `start`.
std::string defaultVideoPath(std::time_t start);

// Four-character codes tried in this order when the video is opened.
inline constexpr std::array<const char*, 3> kCodecOrder{"avc1", "H264", "mp4v"};

// The first code of kCodecOrder for which `tryOpen` succeeds, or an empty
// text when none does.
std::string openFirstCodec(const std::function<bool(const std::string& fourcc)>& tryOpen);

}  // namespace vantrel::samples
