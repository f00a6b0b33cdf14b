#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::emulator {

// What the sensor sees: linear irradiance per pixel, 0 (black) to 65535.
struct IntensityImage {
    uint16_t width = 0;
    uint16_t height = 0;
    std::vector<uint16_t> pixels;  // row by row

    void resize(uint16_t w, uint16_t h) {
        width = w;
        height = h;
        pixels.assign(size_t{w} * h, 0);
    }
    uint16_t& at(uint32_t x, uint32_t y) { return pixels[size_t{y} * width + x]; }
    uint16_t at(uint32_t x, uint32_t y) const { return pixels[size_t{y} * width + x]; }
};

// Pixels [x0, x1) of row y.
struct PixelSpan {
    uint16_t y;
    uint16_t x0;
    uint16_t x1;
};

// A light field in front of the sensor that can be drawn at any time.
//
// Scenes keep the image between renders and redraw only what moves, so that
// the sensor model touches only the pixels that can change: render() reports
// them as spans. Not thread-safe: the sensor model that owns a scene calls it.
class Scene {
public:
    virtual ~Scene() = default;

    // Time between two renders that keeps the scene's motion under about a
    // pixel per step, in microseconds.
    virtual uint32_t stepUs() const = 0;

    // Draws the scene as it is at `timeUs` into `image` and appends the spans
    // whose pixels may differ from the previous render, each pixel at most
    // once. The first call sizes the image to the scene's geometry, draws all
    // of it and reports every row. Times never go back.
    virtual void render(double timeUs, IntensityImage& image, std::vector<PixelSpan>& changed) = 0;
};

struct SceneGeometry {
    uint16_t width = 1280;
    uint16_t height = 720;
};

// A disc turning in front of a still background: rings of grey sectors and one
// dark sector, at `revolutionsPerSecond`.
std::unique_ptr<Scene> makeRotatingDisc(SceneGeometry geometry, uint64_t seed, double revolutionsPerSecond);
// A line of large letters sliding from left to right across a textured wall,
// `pixelsPerSecond` fast, coming round again once it has left.
std::unique_ptr<Scene> makeMovingText(SceneGeometry geometry, uint64_t seed, double pixelsPerSecond);
// A lamp blinking at `hertz` (fully bright to dim and back once per period)
// on a still, dim room.
std::unique_ptr<Scene> makeFlicker(SceneGeometry geometry, uint64_t seed, double hertz);
// A video file played in a loop, fitted to the geometry (aspect kept), frames
// blended linearly in time. Throws std::runtime_error when the file cannot be
// read or this build has no video support (videoScenesAvailable()).
std::unique_ptr<Scene> makeVideoScene(const std::string& path, SceneGeometry geometry);
bool videoScenesAvailable();

}  // namespace vantrel::emulator
