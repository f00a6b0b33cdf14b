/*
 * Implements a camera holding only the IMX636 tool set. init opens the transport and builds, once,
 * a register controller and the tools over it. close tears them down and clears inited_, so init
 * can build them again; the destructor calls it too.
 */
#include "support/tool_camera.h"

#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/tools/imx636_tool_set.h"

namespace vantrel::test {

ToolCamera::ToolCamera(std::shared_ptr<RegisterModelInterface> transport)
    : ICamera(CameraDescription{"TOOLCAM0001", "Tool camera", "Vantrel", 0x04B4, 0x0101, USB, "1.0.0"}),
      transport_(std::move(transport)) {}

ToolCamera::~ToolCamera() { ToolCamera::close(); }

bool ToolCamera::isConnected() const { return transport_->isConnected(); }

bool ToolCamera::init() {
    if (inited_) return true;
    transport_->open();
    controller_ = std::make_shared<RegisterController>(transport_, Imx636RegisterInfos, Imx636RegisterInfoNum, "IMX636");
    createImx636ToolSet(controller_, tools);
    inited_ = true;
    return true;
}

// Tools go first because they were built over the controller, which in turn was given the
// transport.
bool ToolCamera::close() {
    tools.clear();
    controller_.reset();
    transport_->close();
    inited_ = false;
    return true;
}

RawEventStreamFormat ToolCamera::getRawEventStreamFormat() { return RawEventStreamFormat("EVT3;height=720;width=1280"); }

}  // namespace vantrel::test
