/*
 * Parses the slow-motion viewer's command line into options, builds a timestamped default video
 * name and picks a video codec by trying each candidate through a caller's callback.
 */
#include "slow_motion_arguments.h"

#include <algorithm>
#include <cstdlib>

#include "program_text.h"

namespace vantrel::samples {

// strtod skips leading blanks, so " 2" is accepted while "2 " fails the *end test.
bool tryParsePositiveDouble(const std::string& text, double& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double parsed = std::strtod(begin, &end);
    // NaN fails the comparison as well.
    if (end == begin || *end != '\0' || !(parsed > 0.0)) {
        return false;
    }
    value = parsed;
    return true;
}

ArgumentsResult parseSlowMotionArguments(const std::vector<std::string>& args, const std::string& defaultOutputPath,
                                         SlowMotionOptions& options, std::string& invalidText) {
    if (args.empty() || std::any_of(args.begin(), args.end(), isHelpRequest)) {
        return ArgumentsResult::Usage;
    }
    options.inputPath = args[0];
    options.outputPath = defaultOutputPath;
    options.slowFactor = kDefaultSlowFactor;
    // A second argument that parses is the factor and the default output stays; one that does not
    // is the output path, with the factor untouched. {a.raw, 0.5} ends with factor 1, {a.raw,
    // out.mp4, abc} with InvalidSlowFactor.
    if (args.size() >= 2 && !tryParsePositiveDouble(args[1], options.slowFactor)) {
        options.outputPath = args[1];
    }
    if (args.size() >= 3 && !tryParsePositiveDouble(args[2], options.slowFactor)) {
        invalidText = args[2];
        return ArgumentsResult::InvalidSlowFactor;
    }
    if (options.slowFactor < 1.0) {
        options.slowFactor = 1.0;
    }
    return ArgumentsResult::Ok;
}

std::string defaultVideoPath(std::time_t start) {
    return "slow_motion_" + localTimeText(start, "%Y%m%d_%H%M%S") + ".mp4";
}

std::string openFirstCodec(const std::function<bool(const std::string& fourcc)>& tryOpen) {
    for (const char* codec : kCodecOrder) {
        if (tryOpen(codec)) {
            return codec;
        }
    }
    return {};
}

}  // namespace vantrel::samples
