/*
 * Pixel-counting helpers for tests that read back images drawn by the samples; pixels are read as
 * three 8-bit channels.
 */
#pragma once

#include <opencv2/core.hpp>

namespace vantrel::samples::test {

// Number of pixels of `image` inside `region` that hold exactly `colour`.
inline int countColour(const cv::Mat& image, const cv::Rect& region, const cv::Vec3b& colour) {
    // The region is clipped to the image, so a region reaching past the edges counts only what
    // lies inside, and one wholly outside gives 0.
    const cv::Rect clipped = region & cv::Rect(0, 0, image.cols, image.rows);
    int n = 0;
    for (int y = clipped.y; y < clipped.y + clipped.height; ++y) {
        for (int x = clipped.x; x < clipped.x + clipped.width; ++x) {
            n += image.at<cv::Vec3b>(y, x) == colour;
        }
    }
    return n;
}

inline int countColour(const cv::Mat& image, const cv::Vec3b& colour) {
    return countColour(image, cv::Rect(0, 0, image.cols, image.rows), colour);
}

// Keeps the first three channels of an OpenCV colour so that it can be compared with pixels.
inline cv::Vec3b toVec(const cv::Scalar& s) {
    return cv::Vec3b(static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2]));
}

}  // namespace vantrel::samples::test
