/*
 * Builds the IMX636 tool set: one tool for each of seven kinds, all sharing the given register
 * controller, stored in the caller's map under their tool type. The tools are constructed in the
 * order of the calls below, which is also the order in which their constructors reach the sensor's
 * registers.
 */
#include "vantrel/hal/tools/imx636_tool_set.h"

#include "vantrel/hal/tools/anti_flicker/imx636_anti_flicker.h"
#include "vantrel/hal/tools/biases/imx636_biases.h"
#include "vantrel/hal/tools/event_rate_control/imx636_event_rate_control.h"
#include "vantrel/hal/tools/event_trail_filter/imx636_event_trail_filter.h"
#include "vantrel/hal/tools/roi/imx636_roi.h"
#include "vantrel/hal/tools/sync/imx636_sync.h"
#include "vantrel/hal/tools/trigger/imx636_trigger_in.h"

namespace vantrel {

namespace {

template <typename Tool>
void addTool(ToolType type, const std::shared_ptr<RegisterController>& controller,
             std::map<ToolType, std::shared_ptr<CameraTool>>& tools) {
    // Constructed even when the kind is taken: its register accesses are part
    // of the bring-up order.
    std::shared_ptr<CameraTool> tool = std::make_shared<Tool>(controller);
    // std::map::emplace leaves an existing entry in place. For a type already in the map, the new
    // tool is dropped and the earlier one is kept.
    tools.emplace(type, std::move(tool));
}

}  // namespace

void createImx636ToolSet(const std::shared_ptr<RegisterController>& controller,
                         std::map<ToolType, std::shared_ptr<CameraTool>>& tools) {
    addTool<Imx636Biases>(BIAS, controller, tools);
    addTool<Imx636TriggerIn>(TRIGGER_IN, controller, tools);
    addTool<Imx636AntiFlicker>(ANTI_FLICKER, controller, tools);
    addTool<Imx636EventRateControl>(EVENT_RATE_CONTROL, controller, tools);
    addTool<Imx636EventTrailFilter>(EVENT_TRAIL_FILTER, controller, tools);
    addTool<Imx636ROI>(ROI, controller, tools);
    addTool<Imx636Sync>(SYNC, controller, tools);
}

}  // namespace vantrel
