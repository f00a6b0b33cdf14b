// Any video file as a scene: frames are read one after the other through
// OpenCV, fitted to the sensor (aspect kept, black borders), turned from
// gamma-coded grey levels into linear irradiance and blended linearly between
// two frames, as frame-to-event converters do. The video loops.

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sensor_model/scene.h"

#if defined(VANTREL_SENSOR_MODEL_VIDEO)
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#endif

namespace vantrel::emulator {

#if defined(VANTREL_SENSOR_MODEL_VIDEO)

namespace {

class VideoScene final : public Scene {
public:
    VideoScene(const std::string& path, SceneGeometry geometry) : path_(path), geometry_(geometry) {
        if (geometry.width == 0 || geometry.height == 0) throw std::invalid_argument("empty scene geometry");
        if (!capture_.open(path)) throw std::runtime_error("cannot open video " + path);
        const double fps = capture_.get(cv::CAP_PROP_FPS);
        framePeriodUs_ = fps > 0 && std::isfinite(fps) ? 1e6 / fps : 1e6 / 30.0;
        // Grey level to irradiance: the usual display gamma of 2.2.
        for (int v = 0; v < 256; ++v) linear_[v] = static_cast<uint16_t>(200.0 + 60000.0 * std::pow(v / 255.0, 2.2));
        current_ = readFrame();
        next_ = readFrame();
        differing_ = differences(current_, next_);
    }

    // Two steps per frame: the blend between frames is linear.
    uint32_t stepUs() const override { return static_cast<uint32_t>(std::max(1.0, framePeriodUs_ / 2)); }

    void render(double timeUs, IntensityImage& image, std::vector<PixelSpan>& changed) override {
        const double position = timeUs / framePeriodUs_;
        const auto wanted = static_cast<uint64_t>(std::floor(position));
        uint64_t advanced = 0;
        for (; frameIndex_ < wanted; ++frameIndex_, ++advanced) {
            current_ = std::move(next_);
            next_ = readFrame();
        }
        const bool first = image.width != geometry_.width || image.height != geometry_.height;
        std::vector<PixelSpan> previous = std::move(differing_);
        if (advanced > 0) differing_ = differences(current_, next_);
        else differing_ = std::move(previous);

        // What moves: the pixels that differ between the two frames and, at a
        // new pair, those of the last pair that had not reached their frame
        // yet; after a jump of several frames, everything.
        std::vector<PixelSpan> all;
        const std::vector<PixelSpan>* spans = &differing_;
        if (first || advanced > 1) {
            if (first) image.resize(geometry_.width, geometry_.height);
            for (uint16_t y = 0; y < geometry_.height; ++y) all.push_back(PixelSpan{y, 0, geometry_.width});
            spans = &all;
        } else if (advanced == 1) {
            all = unite(previous, differing_);
            spans = &all;
        }
        const auto part = static_cast<float>(position - static_cast<double>(wanted));
        for (const PixelSpan& span : *spans) {
            const size_t row = size_t{span.y} * geometry_.width;
            for (size_t i = row + span.x0; i < row + span.x1; ++i) {
                image.pixels[i] = static_cast<uint16_t>(current_[i] + part * (next_[i] - current_[i]) + 0.5f);
            }
            changed.push_back(span);
        }
    }

private:
    // The next frame as irradiance at the sensor's size; the first frame again
    // after the last one.
    std::vector<uint16_t> readFrame() {
        cv::Mat frame;
        if (!capture_.read(frame) || frame.empty()) {
            capture_.release();
            if (!capture_.open(path_) || !capture_.read(frame) || frame.empty()) {
                throw std::runtime_error("cannot read a frame of video " + path_);
            }
        }
        cv::Mat grey;
        if (frame.channels() == 1) {
            grey = frame;
        } else {
            cv::cvtColor(frame, grey, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
        }
        if (grey.depth() != CV_8U) grey.convertTo(grey, CV_8U, grey.depth() == CV_16U ? 1.0 / 257 : 1.0);
        const double scale = std::min(static_cast<double>(geometry_.width) / grey.cols,
                                      static_cast<double>(geometry_.height) / grey.rows);
        const int width = std::max(1, static_cast<int>(grey.cols * scale));
        const int height = std::max(1, static_cast<int>(grey.rows * scale));
        cv::Mat fitted;
        cv::resize(grey, fitted, cv::Size(width, height), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        std::vector<uint16_t> out(size_t{geometry_.width} * geometry_.height, linear_[0]);
        const int left = (geometry_.width - width) / 2;
        const int top = (geometry_.height - height) / 2;
        for (int y = 0; y < height; ++y) {
            const uint8_t* in = fitted.ptr<uint8_t>(y);
            uint16_t* row = &out[static_cast<size_t>(y + top) * geometry_.width + static_cast<size_t>(left)];
            for (int x = 0; x < width; ++x) row[x] = linear_[in[x]];
        }
        return out;
    }

    // Spans where two frames differ, row by row.
    std::vector<PixelSpan> differences(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) const {
        std::vector<PixelSpan> spans;
        for (uint16_t y = 0; y < geometry_.height; ++y) {
            const size_t row = size_t{y} * geometry_.width;
            for (uint32_t x = 0; x < geometry_.width;) {
                if (a[row + x] == b[row + x]) {
                    ++x;
                    continue;
                }
                const uint32_t begin = x;
                while (x < geometry_.width && a[row + x] != b[row + x]) ++x;
                spans.push_back(PixelSpan{y, static_cast<uint16_t>(begin), static_cast<uint16_t>(x)});
            }
        }
        return spans;
    }

    // The union of two lists of spans sorted by row and column, as spans that
    // do not overlap (each pixel is reported once).
    static std::vector<PixelSpan> unite(const std::vector<PixelSpan>& a, const std::vector<PixelSpan>& b) {
        std::vector<PixelSpan> merged(a.size() + b.size());
        auto before = [](const PixelSpan& l, const PixelSpan& r) { return l.y != r.y ? l.y < r.y : l.x0 < r.x0; };
        std::merge(a.begin(), a.end(), b.begin(), b.end(), merged.begin(), before);
        std::vector<PixelSpan> out;
        for (const PixelSpan& span : merged) {
            if (!out.empty() && out.back().y == span.y && span.x0 <= out.back().x1) {
                out.back().x1 = std::max(out.back().x1, span.x1);
            } else {
                out.push_back(span);
            }
        }
        return out;
    }

    const std::string path_;
    const SceneGeometry geometry_;
    cv::VideoCapture capture_;
    double framePeriodUs_ = 0;
    uint16_t linear_[256] = {};
    std::vector<uint16_t> current_;
    std::vector<uint16_t> next_;
    uint64_t frameIndex_ = 0;
    std::vector<PixelSpan> differing_;  // between current_ and next_
};

}  // namespace

std::unique_ptr<Scene> makeVideoScene(const std::string& path, SceneGeometry geometry) {
    return std::make_unique<VideoScene>(path, geometry);
}

bool videoScenesAvailable() {
    return true;
}

#else

std::unique_ptr<Scene> makeVideoScene(const std::string& path, SceneGeometry) {
    throw std::runtime_error("cannot play " + path + ": built without OpenCV");
}

bool videoScenesAvailable() {
    return false;
}

#endif

}  // namespace vantrel::emulator
