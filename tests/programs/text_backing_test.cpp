/*
 * Checks the plain box drawn behind overlay text. textBackingBox must enclose every letter pixel
 * OpenCV draws for a text, leave a margin on all four sides and stay inside the image.
 * drawTextBlock must hide the events under its boxes, draw the texts on top and leave every pixel
 * outside the boxes unchanged.
 */
#include "text_backing.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "image_probe.h"

namespace vantrel::samples {
namespace {

using test::countColour;
using test::toVec;

// White stands for event pixels in the image under the text.
const cv::Vec3b kEvent{255, 255, 255};
const cv::Scalar kGrey{150, 150, 150};

// The smallest rectangle holding every pixel of `colour`.
cv::Rect boundsOf(const cv::Mat& image, const cv::Vec3b& colour) {
    // An empty Rect is the identity for |=, so the first match sets the bounds. If nothing
    // matches, the result stays empty.
    cv::Rect bounds;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (image.at<cv::Vec3b>(y, x) == colour) bounds |= cv::Rect(x, y, 1, 1);
        }
    }
    return bounds;
}

TEST(TextBackingTest, TheBoxHoldsEveryLetterWithDescentAndMargin) {
    for (double scale : {0.38, 0.5, 0.8}) {
        // The letters jpgqy reach below the baseline, so the box must include the descent.
        const OverlayText text{"Speed: 0.01x (Slow factor: x100.0) jpgqy", cv::Point(20, 40), scale, 1, kGrey};
        cv::Mat image(80, 600, CV_8UC3, cv::Scalar(0, 0, 0));
        // The text is drawn in kGrey on black, so boundsOf finds exactly the letter pixels.
        cv::putText(image, text.text, text.origin, cv::FONT_HERSHEY_SIMPLEX, scale, kGrey, 1, cv::LINE_8);
        const cv::Rect letters = boundsOf(image, toVec(kGrey));
        const cv::Rect box = textBackingBox(text, image.size());
        // Inside, with blank pixels on every side.
        EXPECT_EQ(letters & box, letters) << scale;
        EXPECT_GT(letters.x, box.x) << scale;
        EXPECT_GT(letters.y, box.y) << scale;
        EXPECT_LT(letters.br().x, box.br().x) << scale;
        EXPECT_LT(letters.br().y, box.br().y) << scale;
    }
    // Near the edge the box stays inside the image.
    const OverlayText corner{"REC", cv::Point(0, 5), 0.5, 1, kGrey};
    // From origin (0, 5) the margin would extend above and left of the image. Equality with the
    // intersection shows the box is clipped to the image.
    EXPECT_EQ(textBackingBox(corner, cv::Size(40, 40)) & cv::Rect(0, 0, 40, 40), textBackingBox(corner, cv::Size(40, 40)));
}

TEST(TextBackingTest, EventsUnderTheTextsAreCoveredAndTheRestIsLeftAlone) {
    // The whole image starts in the event colour, so any pixel inside a box that drawTextBlock
    // misses would show as an event.
    cv::Mat image(120, 400, CV_8UC3, cv::Scalar(toVec(cv::Scalar(kEvent))));
    const std::vector<OverlayText> texts = {
        {"Mode: NORMAL", cv::Point(12, 28), 0.65, 2, cv::Scalar(120, 120, 120)},
        {"Saved frames: 42", cv::Point(12, 54), 0.55, 1, cv::Scalar(230, 230, 230)},
    };
    drawTextBlock(image, texts);
    const cv::Rect block = textBackingBox(texts[0], image.size()) | textBackingBox(texts[1], image.size());
    EXPECT_EQ(countColour(image, block, kEvent), 0) << "no event shows between the letters";
    // More than half of the joined boxes is backing colour, and the rest is the two text colours.
    EXPECT_GT(countColour(image, block, toVec(kTextBacking)), block.area() / 2);
    EXPECT_GT(countColour(image, block, cv::Vec3b(120, 120, 120)), 50);
    EXPECT_GT(countColour(image, block, cv::Vec3b(230, 230, 230)), 50);
    // Every pixel outside the joined boxes keeps the event colour.
    EXPECT_EQ(countColour(image, kEvent), image.rows * image.cols - block.area()) << "outside the box nothing changes";
}

}  // namespace
}  // namespace vantrel::samples
