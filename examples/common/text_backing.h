#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vantrel::samples {

// Colour of the boxes behind overlay texts (blue, green, red): dark enough for
// every text colour of the programs, and none of their event colours, so
// that events under a text never mix with its letters.
inline const cv::Scalar kTextBacking{36, 36, 36};
// Blank pixels around the letters inside their box: above and to the sides;
// below, the font's descent already leaves room under the baseline.
inline constexpr int kTextBackingMargin = 3;
inline constexpr int kTextBackingMarginBelow = 1;

// One line of overlay text, in OpenCV's FONT_HERSHEY_SIMPLEX with 8-connected lines.
struct OverlayText {
    std::string text;
    cv::Point origin;  // start of the baseline
    double scale = 0.5;
    int thickness = 1;
    cv::Scalar colour;
};

// The rectangle the letters of `text` cover, descent included, with the
// margins, clipped to an image of `size`.
cv::Rect textBackingBox(const OverlayText& text, cv::Size size);

// Fills one box behind all the texts (their boxes joined) in the backing
// colour, then draws the texts over it. Draw it after the events, so that
// nothing covers the letters.
void drawTextBlock(cv::Mat& image, const std::vector<OverlayText>& texts);

}  // namespace vantrel::samples
