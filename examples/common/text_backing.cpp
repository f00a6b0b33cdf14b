/*
 * Draws overlay text on images with a dark box behind it. Each line's box is measured from
 * OpenCV's text metrics, and the boxes are joined into one rectangle that is filled first; every
 * line is then written over it.
 */
#include "text_backing.h"

#include <opencv2/imgproc.hpp>

namespace vantrel::samples {

// With origin (10, 20), letters 50 by 10 and a baseline of 4, the box starts at (7, 7) and is 56
// wide and 3+10+4+1 = 18 high, so it ends at y 25.
cv::Rect textBackingBox(const OverlayText& text, cv::Size size) {
    int baseline = 0;
    const cv::Size letters = cv::getTextSize(text.text, cv::FONT_HERSHEY_SIMPLEX, text.scale, text.thickness, &baseline);
    const cv::Rect box(text.origin.x - kTextBackingMargin, text.origin.y - letters.height - kTextBackingMargin,
                       letters.width + 2 * kTextBackingMargin,
                       kTextBackingMargin + letters.height + baseline + kTextBackingMarginBelow);
    // Intersects the box with the image, so a box lying fully outside it becomes empty.
    return box & cv::Rect(cv::Point(0, 0), size);
}

void drawTextBlock(cv::Mat& image, const std::vector<OverlayText>& texts) {
    cv::Rect block;
    for (const OverlayText& text : texts) {
        const cv::Rect box = textBackingBox(text, image.size());
        block = block.empty() ? box : (block | box);
    }
    // With no texts nothing is filled, and putText clips any letters that fall outside the image.
    if (!block.empty()) cv::rectangle(image, block, kTextBacking, cv::FILLED, cv::LINE_8);
    for (const OverlayText& text : texts) {
        cv::putText(image, text.text, text.origin, cv::FONT_HERSHEY_SIMPLEX, text.scale, text.colour, text.thickness,
                    cv::LINE_8);
    }
}

}  // namespace vantrel::samples
