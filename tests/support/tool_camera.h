#pragma once

#include <map>
#include <memory>

#include "support/register_model_interface.h"
#include "vantrel/driver/camera/base/i_camera.h"
#include "vantrel/hal/sensor/register_controller.h"

namespace vantrel::test {

// A camera that has only its IMX636 tools, on the in-memory register model:
// for tool access and configuration files without USB or streaming.
// init() builds the tool set once; close() drops the tools and the register
// controller and closes the transport, as a real camera does.
class ToolCamera : public ICamera {
public:
    explicit ToolCamera(std::shared_ptr<RegisterModelInterface> transport = RegisterModelInterface::create());
    ~ToolCamera() override;

    bool isConnected() const override;
    int getWidth() override { return 1280; }
    int getHeight() override { return 720; }
    bool init() override;
    bool close() override;
    RawEventStreamFormat getRawEventStreamFormat() override;

    const std::shared_ptr<RegisterModelInterface>& transport() const { return transport_; }
    // Null after close().
    const std::shared_ptr<RegisterController>& controller() const { return controller_; }
    // The tool map itself, for tests that plant tools of their own.
    std::map<ToolType, std::shared_ptr<CameraTool>>& toolMap() { return tools; }

private:
    std::shared_ptr<RegisterModelInterface> transport_;
    std::shared_ptr<RegisterController> controller_;
    bool inited_ = false;
};

}  // namespace vantrel::test
