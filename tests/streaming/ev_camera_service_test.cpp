/*
 * Tests that EvCameraService turns each known vendor/product pair into its own camera class, and
 * lists attached cameras sorted by serial while skipping unknown products. It also checks that
 * opening by serial gives back the same object while that camera is open, and that a camera
 * unplugged while open is closed and dropped at the next listing. The models() table drives both
 * the creation test and the listing test, so any model added there is checked by both.
 */
#include "vantrel/driver/camera/base/ev_camera_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "camera_fixture.h"
#include "support/log_capture.h"
#include "vantrel/base/logging/logger.h"
#include "vantrel/driver/camera/base/dvs_lume.h"
#include "vantrel/driver/camera/base/prophesee_evk4.h"
#include "vantrel/driver/camera/base/prophesee_evk5.h"
#include "vantrel/driver/camera/base/prophesee_rdk3.h"
#include "vantrel/driver/camera/base/vantrel_strato_x1.h"

namespace vantrel {
namespace {

using test::CameraFixture;
using test::LogCapture;

// The camera class each model must become, with the identifiers products carry.
struct Model {
    const char* name;
    uint16_t vendorId;
    uint16_t productId;
    // createCameraDevice and open hand back an ICamera, so the concrete class can only be checked
    // through this dynamic_cast predicate.
    std::function<bool(ICamera*)> isRightClass;
};

// A function-local static is built once, on the first call, so the returned reference stays valid
// for the whole run and every test shares one table.
const std::vector<Model>& models() {
    static const std::vector<Model> list = {
        {"evk4", 0x04B4, 0x00F5, [](ICamera* c) { return dynamic_cast<PropheseeEvk4Camera*>(c) != nullptr; }},
        {"evk5", 0x04B4, 0x00C4, [](ICamera* c) { return dynamic_cast<PropheseeEvk5Camera*>(c) != nullptr; }},
        {"lume", 0x04B5, 0x0001, [](ICamera* c) { return dynamic_cast<DvsenseLumeCamera*>(c) != nullptr; }},
        {"rdk3", 0x04B4, 0x00F4, [](ICamera* c) { return dynamic_cast<PropheseeRdk3Camera*>(c) != nullptr; }},
        {"stratox1", 0x04B4, 0x0101, [](ICamera* c) { return dynamic_cast<VantrelStratoX1Camera*>(c) != nullptr; }},
    };
    return list;
}

// No device is attached here, so each created camera is unconnected, yet every model still reports
// the 1280x720 geometry.
TEST(EvCameraServiceClasses, DescriptionsBecomeTheClassOfTheirIdentifiers) {
    EvCameraService service;
    for (const Model& model : models()) {
        // SCOPED_TRACE tags any failure inside the loop with the model's name.
        SCOPED_TRACE(model.name);
        CameraDescription description;
        description.serial_number = "S";
        description.vendor_id = model.vendorId;
        description.product_id = model.productId;
        auto camera = service.createCameraDevice(description);
        ASSERT_TRUE(camera);
        EXPECT_TRUE(model.isRightClass(camera.get()));
        EXPECT_FALSE(camera->isConnected());
        EXPECT_EQ(camera->getWidth(), 1280);
        EXPECT_EQ(camera->getHeight(), 720);
    }
    // Both identifiers must match.
    CameraDescription foreign;
    // The lume vendor paired with the evk4 product: each half matches some model, but no model has
    // both, so creation must yield an empty pointer.
    foreign.vendor_id = 0x04B5;
    foreign.product_id = 0x00F5;
    EXPECT_FALSE(service.createCameraDevice(foreign));
}

class EvCameraServiceTest : public CameraFixture {};

TEST_F(EvCameraServiceTest, ListsAndOpensEveryModelAsItsClass) {
    for (const Model& model : models()) {
        testbed_.addCamera(model.name, std::string("VTL-LIST-") + model.name);
    }
    // A camera of a product the library does not know.
    auto config = emulator::modelConfig("evk4", emulator::serialText("VTL-LIST-unknown"));
    // Product 0x1234 matches no table entry, so the listing below must hold five cameras, not the
    // six that were added.
    config.productId = 0x1234;
    testbed_.addCamera(config);

    const std::vector<CameraDescription> listed = service_.listCameras();
    ASSERT_EQ(listed.size(), models().size());
    // A strict less-than also proves that no serial appears twice in the listing.
    for (std::size_t i = 1; i < listed.size(); ++i) {
        EXPECT_LT(listed[i - 1].serial_number, listed[i].serial_number);
    }
    for (const Model& model : models()) {
        SCOPED_TRACE(model.name);
        const std::string serial = std::string("VTL-LIST-") + model.name;
        auto camera = service_.open(serial);
        ASSERT_TRUE(camera);
        EXPECT_TRUE(model.isRightClass(camera.get()));
        EXPECT_TRUE(camera->isConnected());
        EXPECT_EQ(camera->getDescription().vendor_id, model.vendorId);
        EXPECT_EQ(camera->getDescription().product_id, model.productId);
        // An open camera keeps its identity.
        EXPECT_EQ(service_.open(serial), camera);
        // Each camera is closed before the next model is opened.
        camera->close();
    }
    EXPECT_FALSE(service_.open("VTL-LIST-unknown"));
    // An empty serial matches no camera.
    EXPECT_FALSE(service_.open(""));
}

TEST_F(EvCameraServiceTest, AnUnpluggedOpenCameraIsClosedAndForgottenAtTheNextRefresh) {
    openCamera("rdk3", "VTL-UNPLUG-0001");
    testbed_.addCamera("evk5", "VTL-UNPLUG-0002");
    ASSERT_EQ(service_.listCameras().size(), 2u);

    // After the unplug the camera reports disconnected at once, but the service only forgets it
    // during the next listing.
    testbed_.unplug(device_);
    EXPECT_FALSE(camera_->isConnected());
    // The level is raised just for this listing so the capture sees debug messages, and is set
    // back to LOG_INFO afterwards.
    Logger::Instance().setLogLevel(LOG_DEBUG);
    LogCapture log;
    const std::vector<CameraDescription> listed = service_.listCameras();
    Logger::Instance().setLogLevel(LOG_INFO);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].serial_number, "VTL-UNPLUG-0002");
    EXPECT_TRUE(log.contains("Camera VTL-UNPLUG-0001 disconnected"));
    // The application's reference is a closed camera now.
    EXPECT_FALSE(eventCamera_->isInited());
    // A closed camera refuses new callbacks with kNotRegistered.
    EXPECT_EQ(camera_->registerEventBatchCallback([](Event2D*, Event2D*) {}), EventCamera::kNotRegistered);
}

TEST_F(EvCameraServiceTest, NoCameraMeansAnEmptyListAndNoOpen) {
    // refresh returns the number of cameras found, which is 0 on an empty testbed.
    EXPECT_EQ(service_.refresh(), 0u);
    EXPECT_TRUE(service_.listCameras().empty());
    EXPECT_FALSE(service_.open("VTL-NOBODY"));
}

}  // namespace
}  // namespace vantrel
