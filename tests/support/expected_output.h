#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "vantrel/base/define/types.h"

namespace vantrel::test {

// What a camera's sensor lets out of a scene for given tool parameters, worked
// out from the parameters alone: the ROI window (x, y, width, height as the
// ROI tool takes them) and the rate controller's target per reference period.
struct ExpectedOutput {
    bool triggers = true;
    struct Window {
        uint32_t x, y, width, height;
        bool keepInside;
    };
    std::optional<Window> roi = std::nullopt;
    uint32_t ercPeriodUs = 0;  // 0: no rate control
    uint32_t ercTarget = 0;

    std::vector<Event2D> events(const std::vector<Event2D>& scene) const {
        std::vector<Event2D> kept;
        std::map<uint64_t, uint32_t> perPeriod;
        for (const Event2D& e : scene) {
            if (roi) {
                const bool inside = e.x >= roi->x && e.x < roi->x + roi->width && e.y >= roi->y &&
                                    e.y < roi->y + roi->height;
                if (inside != roi->keepInside) continue;
            }
            if (ercPeriodUs != 0 && perPeriod[e.t / ercPeriodUs]++ >= ercTarget) continue;
            kept.push_back(e);
        }
        return kept;
    }
};

}  // namespace vantrel::test
