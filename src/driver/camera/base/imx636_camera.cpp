/*
 * Brings up an event camera over USB and builds the pipeline that streams its raw data. init runs
 * once under the lifecycle lock: it opens the USB transport, checks that an event data endpoint
 * exists, builds a register controller over the sensor's register table, initialises the sensor,
 * then assembles a pipeline whose source reads USB transfers and whose decoder is chosen from the
 * stream format. checkSensor and isConnected go through the same transport that init stores. The
 * tool set is created last, over the same register controller the sensor uses.
 */
#include "vantrel/driver/camera/base/imx636_camera.h"

#include <memory>
#include <utility>

#include "vantrel/base/logging/logger.h"
#include "vantrel/base/utils/common_utils.h"
#include "vantrel/hal/common/usb_interface.h"
#include "vantrel/hal/data_stream/decoder_factory.h"
#include "vantrel/hal/data_stream/usb_data_transfer.h"
#include "vantrel/hal/pipeline/data_pipeline.h"
#include "vantrel/hal/sensor/imx636_register_table.h"
#include "vantrel/hal/sensor/imx6x6_sensor.h"
#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/tools/imx636_tool_set.h"

namespace vantrel {

namespace {
// getRawEventStreamFormat returns this, and init passes it to DecoderFactory, so the decoder is
// picked from this string.
constexpr const char* kStreamFormat = "EVT3;height=720;width=1280";
constexpr const char* kPipelineName = "event_camera_pipeline";
constexpr const char* kRegisterTableName = "PSEE/IMX636/";
constexpr uint32_t kSensorIdAddress = 0x14;
constexpr uint32_t kSensorId = 0xA0401806;
constexpr uint32_t kSensorStatusAddress = 0xF128;
}  // namespace

Imx636Camera::Imx636Camera(CameraDescription description) : EventCamera(std::move(description)) {}

RawEventStreamFormat Imx636Camera::getRawEventStreamFormat() { return RawEventStreamFormat(kStreamFormat); }

bool Imx636Camera::isConnected() const {
    // Before init reaches setTransport there is no transport, and the camera reports itself not
    // connected.
    auto transport = this->transport();
    return transport && transport->isConnected();
}

bool Imx636Camera::checkSensor() {
    auto transport = this->transport();
    if (!transport) {
        return false;
    }
    // Both start at 0, so if a read leaves id untouched it cannot equal kSensorId.
    uint32_t id = 0;
    uint32_t status = 0;
    transport->readRegister(kSensorIdAddress, id);
    transport->readRegister(kSensorStatusAddress, status);
    // True only when the ID matches and both low status bits are clear: status 0x4 passes, while
    // 0x1 or 0x2 fails.
    return id == kSensorId && (status & 0x3) == 0;
}

bool Imx636Camera::init() {
    auto lock = lockLifecycle();
    if (!lock) {
        return false;
    }
    // inited_ is stored only at the very end, so any early return leaves it false and a later call
    // tries the whole bring-up again.
    if (inited_.load()) {
        return true;
    }
    if (description.interface_type != USB) {
        VLOG_ERROR("Camera interface type %s is not supported",
                   interfaceTypetoString(description.interface_type).c_str());
        return false;
    }
    std::shared_ptr<UsbInterface> usb = UsbInterface::createUsbInterface(description);
    if (!usb) {
        return false;
    }
    // The transport is stored before open, so it stays set even when open or a later step fails.
    setTransport(usb);
    if (!usb->open()) {
        VLOG_ERROR("USB interface open failed.");
        return false;
    }
    if (!usb->isConnected()) {
        VLOG_ERROR("USB interface is not connected after open.");
        return false;
    }
    // Checked before the long sensor bring-up: without it nothing can stream.
    if (usb->getEpCommAddress().empty()) {
        VLOG_ERROR("Camera %s has no event data endpoint", description.serial_number.c_str());
        return false;
    }

    registerController_ =
        std::make_shared<RegisterController>(usb, Imx636RegisterInfos, Imx636RegisterInfoNum, kRegisterTableName);
    sensor_ = std::make_unique<Imx6x6Sensor>();
    // The sensor and the tools share this one controller and so see the same register table.
    sensor_->registerAccess = registerController_;
    sensor_->init(usb);

    auto pipeline = std::make_shared<DataPipeline>(kPipelineName);
    // Reads ENDPOINT_R with kTransfersInFlight transfers of kTransferBytes each kept queued.
    pipeline->setSource(std::make_unique<UsbDataTransfer>(usb, kTransferBytes, kTransfersInFlight, ENDPOINT_R));
    pipeline->setDecoder(DecoderFactory::createUniqueDecoder(getRawEventStreamFormat()));
    // The endpoint flush at each start stops after a byte limit while the sensor
    // streams on, so a run can begin anywhere in the stream.
    pipeline->setJoinRunsAtTimeHigh(true);
    setPipeline(std::move(pipeline));

    // Last: the tools read the sensor as bring-up left it.
    createImx636ToolSet(registerController_, tools);

    // Reached only after every step above has succeeded.
    inited_.store(true);
    return true;
}

}  // namespace vantrel
