// The scenes of the sensor model: what they draw, how it moves, and that a
// render reports every pixel it changed (so that the model misses nothing).

#include "sensor_model/scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sensor_model/sensor_model.h"

namespace vantrel::emulator {
namespace {

const SceneGeometry kGeometry{1280, 720};

struct SceneCase {
    const char* name;
    std::function<std::unique_ptr<Scene>()> make;
};

std::vector<SceneCase> allScenes() {
    return {
        {"fast disc", [] { return makeRotatingDisc(kGeometry, 3, 2.0); }},
        {"slow disc", [] { return makeRotatingDisc(kGeometry, 3, 0.1); }},
        {"moving text", [] { return makeMovingText(kGeometry, 3, 500.0); }},
        {"flicker", [] { return makeFlicker(kGeometry, 3, 100.0); }},
    };
}

// Pixels that differ between two images and are not in `spans`; and pixels
// that `spans` name more than once.
struct SpanCheck {
    size_t unreported = 0;
    size_t repeated = 0;
};
SpanCheck checkSpans(const IntensityImage& before, const IntensityImage& after, const std::vector<PixelSpan>& spans) {
    std::vector<uint8_t> named(after.pixels.size(), 0);
    SpanCheck check;
    for (const PixelSpan& s : spans) {
        for (uint32_t x = s.x0; x < s.x1; ++x) check.repeated += named[size_t{s.y} * after.width + x]++ > 0 ? 1 : 0;
    }
    for (size_t i = 0; i < after.pixels.size(); ++i) {
        if (before.pixels[i] != after.pixels[i] && named[i] == 0) ++check.unreported;
    }
    return check;
}

TEST(Scene, RedrawingStepByStepGivesTheFreshDrawingAndReportsEveryChange) {
    for (const SceneCase& c : allScenes()) {
        SCOPED_TRACE(c.name);
        auto stepped = c.make();
        IntensityImage image;
        std::vector<PixelSpan> changed;
        stepped->render(0, image, changed);
        ASSERT_EQ(image.width, kGeometry.width);
        ASSERT_EQ(changed.size(), kGeometry.height);  // every row at first
        const uint32_t step = stepped->stepUs();
        EXPECT_GT(step, 0u);
        EXPECT_LE(step, 500u);
        size_t reported = 0;
        const double end = 41000.0 + 0.3 * step;
        for (double t = step; t <= end; t += step) {
            const IntensityImage before = image;
            changed.clear();
            stepped->render(t, image, changed);
            const SpanCheck check = checkSpans(before, image, changed);
            ASSERT_EQ(check.unreported, 0u) << "at " << t;
            ASSERT_EQ(check.repeated, 0u) << "at " << t;
            for (const PixelSpan& s : changed) reported += s.x1 - s.x0;
        }
        EXPECT_GT(reported, 0u);
        IntensityImage fresh;
        changed.clear();
        auto direct = c.make();
        direct->render(end - std::fmod(end, step), fresh, changed);
        EXPECT_TRUE(fresh.pixels == image.pixels);
    }
}

TEST(Scene, TheDiscTurnsItsDarkSectorAround) {
    const double turnsPerSecond = 2.0;
    auto disc = makeRotatingDisc(kGeometry, 5, turnsPerSecond);
    IntensityImage now;
    std::vector<PixelSpan> changed;
    disc->render(0, now, changed);
    IntensityImage quarter;
    auto again = makeRotatingDisc(kGeometry, 5, turnsPerSecond);
    again->render(1e6 / turnsPerSecond / 4, quarter, changed);
    // A quarter turn later the face has turned 90 degrees about the centre
    // (640, 360): pixel (x, y) is then at (999 - y, x - 280).
    size_t compared = 0;
    size_t same = 0;
    size_t dark = 0;
    for (uint32_t y = 80; y < 640; ++y) {
        for (uint32_t x = 360; x < 920; ++x) {
            const double dx = x + 0.5 - 640;
            const double dy = y + 0.5 - 360;
            if (dx * dx + dy * dy > 280.0 * 280.0) continue;  // on the disc
            ++compared;
            same += now.at(x, y) == quarter.at(999 - y, x - 280) ? 1 : 0;
            dark += now.at(x, y) < 1000 ? 1 : 0;
        }
    }
    EXPECT_GT(static_cast<double>(same) / compared, 0.995);
    // The dark sector is an eighth of the face.
    EXPECT_NEAR(static_cast<double>(dark) / compared, 0.125, 0.01);
    // ...and it has moved: the picture itself is not the same.
    size_t unchanged = 0;
    for (size_t i = 0; i < now.pixels.size(); ++i) unchanged += now.pixels[i] == quarter.pixels[i] ? 1 : 0;
    EXPECT_LT(static_cast<double>(unchanged) / now.pixels.size(), 0.95);
}

TEST(Scene, TheTextSlidesToTheRightAtItsSpeed) {
    auto text = makeMovingText(kGeometry, 5, 120.0);
    IntensityImage before;
    IntensityImage after;
    std::vector<PixelSpan> changed;
    text->render(0, before, changed);
    auto later = makeMovingText(kGeometry, 5, 120.0);
    later->render(500000, after, changed);  // 60 pixels on
    size_t ink = 0;
    size_t moved = 0;
    for (uint32_t y = 0; y < kGeometry.height; ++y) {
        for (uint32_t x = 0; x + 60 < kGeometry.width; ++x) {
            if (before.at(x, y) != 3000) continue;  // the letters' ink
            ++ink;
            moved += after.at(x + 60, y) == 3000 ? 1 : 0;
        }
    }
    EXPECT_GT(ink, 20000u);
    EXPECT_EQ(moved, ink);
}

TEST(Scene, TheLampBlinksAtItsFrequency) {
    auto sample = [](double t) {
        auto lamp = makeFlicker(kGeometry, 5, 100.0);
        IntensityImage image;
        std::vector<PixelSpan> changed;
        lamp->render(t, image, changed);
        return image.at(921, 216);  // the bulb's centre: 0.72 x 1280, 0.3 x 720
    };
    EXPECT_EQ(sample(0), sample(10000));  // one period later
    EXPECT_EQ(sample(0), sample(20000));
    EXPECT_NEAR(sample(1000), sample(11000), 1);
    EXPECT_LT(sample(5000) * 2, sample(0));  // dimmest half-way
    EXPECT_GT(sample(2500), sample(5000));
}

TEST(Scene, NamedScenes) {
    for (const std::string& name : sceneNames()) EXPECT_NE(makeScene(name, kGeometry, 1), nullptr) << name;
    EXPECT_EQ(makeScene("moving-edge", kGeometry, 1), nullptr);  // made directly as events, not a model scene
    EXPECT_EQ(makeScene("Rotating-Disc", kGeometry, 1), nullptr);
    EXPECT_THROW(makeRotatingDisc(SceneGeometry{0, 720}, 1, 1), std::invalid_argument);
    EXPECT_THROW(makeFlicker(kGeometry, 1, 0), std::invalid_argument);
}

}  // namespace
}  // namespace vantrel::emulator
