// Written the way an application uses the SDK: only the published headers,
// unqualified enumerators, copy-initialisation, the plain transport base,
// the register map as a std::map and classes derived from the library's own.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "vantrel/base/define/ev_file_info.h"
#include "vantrel/base/define/usb_data_structure.h"
#include "vantrel/driver/camera/base/event_camera.h"
#include "vantrel/driver/camera/base/prophesee_evk4.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"
#include "vantrel/hal/common/async_bulk_transfer_handle.h"
#include "vantrel/hal/common/interface.h"
#include "vantrel/hal/common/usb_interface.h"
#include "vantrel/hal/data_stream/raw_event_stream_format.h"
#include "vantrel/hal/pipeline/data_pipeline.h"
#include "vantrel/hal/sensor/register_controller.h"
#include "vantrel/hal/sensor/register_map.h"
#include "vantrel/hal/tools/camera_tool.h"
#include "vantrel/hal/tools/camera_tool_private.h"

namespace {

// Both enumerations are plain ones over a signed 32-bit integer.
static_assert(std::is_same_v<std::underlying_type_t<vantrel::RawEventEncoding>, int32_t>);
// These are checked at compile time, so a change to the public headers that breaks one stops the
// build.
static_assert(std::is_same_v<std::underlying_type_t<vantrel::TransferStatus>, int32_t>);
// Only unscoped enumerations convert to int implicitly, so these checks fail for an enum class.
static_assert(std::is_convertible_v<vantrel::RawEventEncoding, int>);
static_assert(std::is_convertible_v<vantrel::TransferStatus, int>);
// The transport base has no virtual destructor; UsbInterface can be derived from.
static_assert(!std::has_virtual_destructor_v<vantrel::Interface>);
static_assert(!std::is_final_v<vantrel::UsbInterface>);
// One-argument constructors convert implicitly.
static_assert(std::is_convertible_v<std::string, vantrel::RawEventStreamFormat>);
static_assert(std::is_convertible_v<uint32_t, vantrel::CtrlFrame>);
static_assert(std::is_convertible_v<vantrel::CameraDescription, vantrel::PropheseeEvk4Camera>);

TEST(ApplicationApiTest, EnumeratorsAreUsableUnqualifiedAndConvertToInt) {
    struct Case {
        int value;
        int expected;
    };
    // The enumerators are named without their enumeration and stored as plain int.
    const Case cases[] = {
        {vantrel::EVT3, 0},      {vantrel::Unsupported, -1}, {vantrel::Completed, 0}, {vantrel::TimedOut, 1},
        {vantrel::Error, 2},     {vantrel::Cancelled, 3},    {vantrel::Pending, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected);

    // The encoding comes from the first field, and each key=value pair after it can be read with
    // operator[].
    vantrel::RawEventStreamFormat format = std::string("EVT3;height=720;width=1280");
    EXPECT_EQ(format.getEncodingType(), vantrel::EVT3);
    EXPECT_EQ(format["width"], "1280");
    vantrel::RawEventStreamFormat other = std::string("evt3;height=720;width=1280");
    // Matching is case-sensitive: lower-case evt3 is Unsupported.
    EXPECT_EQ(other.getEncodingType(), vantrel::Unsupported);
}

TEST(ApplicationApiTest, OneArgumentConstructorsCopyInitialise) {
    // The frame is built from a single property value and holds 8 bytes.
    vantrel::CtrlFrame frame = vantrel::CTRL_PROP_REG_READ;
    EXPECT_EQ(frame.getProperty(), vantrel::CTRL_PROP_REG_READ);
    EXPECT_EQ(frame.frameSize(), 8u);

    vantrel::DataPipeline pipeline = std::string("application_pipeline");
    EXPECT_EQ(pipeline.getName(), "application_pipeline");

    vantrel::CameraDescription description;
    description.serial_number = "APP0000001";
    // Building a camera from a description does not connect it.
    vantrel::PropheseeEvk4Camera camera = description;
    EXPECT_EQ(camera.getDescription().serial_number, "APP0000001");
    EXPECT_FALSE(camera.isConnected());
}

TEST(ApplicationApiTest, RawFileReaderCopyInitialisesFromAPath) {
    // The process id in the name keeps concurrent test processes from sharing a file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("vantrel_application_" + std::to_string(getpid()) + ".raw");
    {
        vantrel::EvFileInfo info;
        info.serialNumber = "APP0000001";
        std::ofstream out(path, std::ios::binary);
        out << vantrel::generateEvFileHeader(info);
        // Time high 1, time low 5, row 3, then column 7 with polarity 1.
        const uint16_t words[] = {0x8001, 0x6005, 0x0003, 0x2807};
        out.write(reinterpret_cast<const char*>(words), sizeof words);
    }
    {
        // The writer's scope has already ended, so the file is closed and flushed before the
        // reader opens it.
        vantrel::RawFileReader reader = path.string();
        ASSERT_TRUE(reader.open());
        auto events = reader.readEvents(10);
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].x, 7);
        EXPECT_EQ((*events)[0].y, 3);
        // Time high 1 counts 4,096 us and time low adds 5, giving 4,101.
        EXPECT_EQ((*events)[0].t, 4096u + 5u);
    }
    std::filesystem::remove(path);
    // This also removes the index file the reader may leave beside the recording.
    std::filesystem::remove(vantrel::RawFileReader::indexPathFor(path.string()));
}

TEST(ApplicationApiTest, PlainInterfaceAnswersAsTheBase) {
    // The base can be created directly, so it has no pure virtual member.
    vantrel::Interface transport;
    auto shared = std::make_shared<vantrel::Interface>();
    for (vantrel::Interface* t : {&transport, shared.get()}) {
        uint32_t value = 77;
        std::vector<uint32_t> values;
        std::vector<uint8_t> calibration;
        uint8_t bytes[4] = {};
        // The base's open reports success, but every register and calibration call fails and
        // leaves value at 77.
        EXPECT_TRUE(t->open());
        t->close();
        EXPECT_FALSE(t->isOpen());
        EXPECT_FALSE(t->isConnected());
        EXPECT_FALSE(t->readRegister(0x14, value));
        EXPECT_FALSE(t->readRegister(0x14, 2, values));
        EXPECT_FALSE(t->writeRegister(0x14, 1));
        EXPECT_FALSE(t->readRegisterWithControlTransfer(0x14, value));
        EXPECT_FALSE(t->writeRegisterWithControlTransfer(0x14, 1));
        EXPECT_FALSE(t->readRegisterWithControlTransfer(0x14, bytes, 4));
        EXPECT_FALSE(t->writeRegisterWithControlTransfer(0x14, bytes, 4));
        EXPECT_FALSE(t->readCalibrationData(calibration));
        EXPECT_FALSE(t->writeCalibrationFile("calibration.bin"));
        EXPECT_EQ(value, 77u);
        // Even the bare base reports the USB interface type.
        EXPECT_EQ(t->getInterfaceType(), vantrel::USB);
    }
}

// A row starting with 0 opens a register at the address in its third column. A row starting with 1
// adds a field to that register. A row starting with 2 adds an alias to the last field, with the
// alias value in its third column, so fast is 2.
const RegisterInfo kAppTable[] = {
    {0, "app/level", 0x100, 0, 0}, {1, "value", 0, 8, 0},
    {0, "app/mode", 0x104, 0, 0},  {1, "select", 0, 2, 1}, {2, "fast", 2, 0, 0}, {2, "slow", 1, 0, 0},
    {0, "other", 0x200, 0, 0},
};

TEST(ApplicationApiTest, RegisterMapIsAStdMap) {
    vantrel::RegisterMap map(kAppTable, std::size(kAppTable), "APP");
    // Binding to a const std::map reference compiles only if RegisterMap publicly derives from
    // that map.
    const std::map<std::string, vantrel::Register>& asMap = map;
    // Only rows starting with 0 become entries, giving three registers.
    EXPECT_EQ(asMap.size(), 3u);
    EXPECT_EQ(map.at("app/mode").address, 0x104u);
    EXPECT_EQ(map.count("app/level"), 1u);
    EXPECT_EQ(map.count("app/absent"), 0u);
    EXPECT_EQ(map.find("app/mode")->second.field("select").getAliasValue("fast"), 2u);
    // operator[] finds an existing key here. For a missing key, std::map would insert a default
    // Register.
    EXPECT_EQ(map["other"].address, 0x200u);
    std::vector<std::string> names;
    for (const auto& [name, reg] : map) names.push_back(name);
    // Iteration follows std::map's sorted key order.
    EXPECT_EQ(names, (std::vector<std::string>{"app/level", "app/mode", "other"}));
}

// A transport of the application's own: registers in memory.
class MemoryTransport final : public vantrel::Interface {
public:
    // Only these three members are overridden; every other call takes the base's failing answer.
    bool isConnected() const override { return true; }
    bool readRegister(uint32_t address, uint32_t& value) override {
        // Reading an address that was never written inserts it with value 0.
        value = registers[address];
        return true;
    }
    bool writeRegister(uint32_t address, uint32_t value) override {
        registers[address] = value;
        return true;
    }
    std::map<uint32_t, uint32_t> registers;
};

// A tool of the application's own whose register names come from its prefix.
class LevelTool : public vantrel::CameraToolRegisterWithCallback {
public:
    // The "app/" prefix is stored in registerPrefix and put in front of each register name below.
    LevelTool(std::shared_ptr<vantrel::RegisterController> controller)
        : CameraToolRegisterWithCallback(std::move(controller), "app/") {
        // Each parameter is registered with read and write callbacks bound to this tool. These
        // callbacks keep `this`, so they must not outlive the tool.
        addRegister2Map({"level", "Output level", vantrel::INT,
                         vantrel::IntParameterInfo{0, 255, 0, "", [this](int& v) { return readLevel(v); },
                                                   [this](int v) { return writeLevel(v); }}});
        addRegisterToMap({"mode", "Output mode", vantrel::ENUM,
                          vantrel::EnumParameterInfo{{"fast", "slow"}, "slow",
                                                     [this](std::string& v) { return readMode(v); },
                                                     [this](std::string v) { return writeMode(v); }}});
    }
    // The last ToolInfo member is the description, which this tool fills with its prefix.
    vantrel::ToolInfo getToolInfo() override { return {vantrel::BIAS, "Level", {"level", "mode"}, registerPrefix}; }

private:
    bool readLevel(int& level) {
        uint32_t value = 0;
        registerController->readRegisterField(registerPrefix + "level", "value", value);
        level = static_cast<int>(value);
        return true;
    }
    bool writeLevel(int level) {
        registerController->writeRegisterField(registerPrefix + "level", "value", static_cast<uint32_t>(level));
        return true;
    }
    bool readMode(std::string& mode) {
        uint32_t value = 0;
        registerController->readRegisterField(registerPrefix + "mode", "select", value);
        // Any value other than 2, including a reset 0, reads back as slow.
        mode = value == 2 ? "fast" : "slow";
        return true;
    }
    bool writeMode(const std::string& mode) {
        // Names outside the two aliases are refused before anything is written.
        if (mode != "fast" && mode != "slow") return false;
        // The alias is resolved through the map's aliases, so fast writes 2 to the select field.
        registerController->writeRegisterFieldByAlias(registerPrefix + "mode", "select", mode);
        return true;
    }
};

TEST(ApplicationApiTest, DerivedToolBuildsRegisterNamesFromItsPrefix) {
    auto transport = std::make_shared<MemoryTransport>();
    auto controller = std::make_shared<vantrel::RegisterController>(transport, kAppTable, std::size(kAppTable), "APP");
    auto tool = std::make_shared<LevelTool>(controller);

    EXPECT_EQ(tool->getToolInfo().description, "app/");
    EXPECT_TRUE(tool->setParam("level", 200));
    EXPECT_TRUE(tool->setParam("mode", "fast"));
    // The level lands at app/level's address 0x100. The fast alias becomes 2 at app/mode's address
    // 0x104.
    EXPECT_EQ(transport->registers.at(0x100), 200u);
    EXPECT_EQ(transport->registers.at(0x104), 2u);
    int level = 0;
    std::string mode;
    EXPECT_TRUE(tool->getParam("level", level));
    EXPECT_TRUE(tool->getParam("mode", mode));
    EXPECT_EQ(level, 200);
    EXPECT_EQ(mode, "fast");
    // One entry is kept for each parameter added in the constructor.
    EXPECT_EQ(tool->getAllParamInfo().size(), 2u);
    // Map-based tools keep no descriptors: their JSON form is an empty object.
    EXPECT_EQ(tool->toJson().dump(), "{}");
}

// A descriptor tool derived from the base class alone.
class GainTool : public vantrel::CameraTool {
public:
    GainTool() : CameraTool("gain/") {
        // The parameter holds an integer range, and setParam clamps into it: 55 is stored as 40.
        registerParam({"gain", vantrel::INT, "Gain", "dB", {vantrel::ParamConstraint::IntRange{0, 40, 10}}});
    }
    vantrel::ToolInfo getToolInfo() override { return {vantrel::BIAS, "Gain", {"gain"}, "Amplifier gain"}; }
    // The map-based info calls report nothing. This tool's parameter lives only in the descriptor
    // registered above.
    std::map<std::string, vantrel::BasicParameterInfo> getAllParamInfo() override { return {}; }
    bool getParamInfo(std::string, vantrel::IntParameterInfo&) override { return false; }
    bool getParamInfo(std::string, vantrel::FloatParameterInfo&) override { return false; }
    bool getParamInfo(std::string, vantrel::BoolParameterInfo&) override { return false; }
    bool getParamInfo(std::string, vantrel::EnumParameterInfo&) override { return false; }
    bool getParamInfo(std::string, vantrel::StringParameterInfo&) override { return false; }
    bool onParamChanged(uint8_t, const vantrel::ParamValue&, const vantrel::ParamValue& newValue) override {
        // std::get throws if the value holds another type. The gain parameter is INT, so it holds
        // int32_t here.
        lastWrite = registerPrefix + "value=" + std::to_string(std::get<int32_t>(newValue));
        return true;
    }
    std::string lastWrite;
};

TEST(ApplicationApiTest, DescriptorToolReadsItsPrefixAndConvertsToJson) {
    GainTool tool;
    // A value above the maximum still succeeds but arrives clamped, as the next line shows.
    EXPECT_TRUE(tool.setParam("gain", 55));
    EXPECT_EQ(tool.lastWrite, "gain/value=40");
    const nlohmann::json json = tool.toJson();
    EXPECT_EQ(json.at("gain"), 40);
    // fromJson sets each key through the same path as setParam, so 12, inside the range, arrives
    // unchanged.
    EXPECT_TRUE(tool.fromJson(nlohmann::json{{"gain", 12}}));
    EXPECT_EQ(tool.lastWrite, "gain/value=12");
}

// A USB transport that counts the writes reaching it.
class CountingUsbInterface : public vantrel::UsbInterface {
public:
    using UsbInterface::UsbInterface;
    // The write is counted before being forwarded, so attempts that fail in the base are counted
    // too.
    bool writeRegister(uint32_t address, uint32_t value) override {
        ++writes;
        return UsbInterface::writeRegister(address, value);
    }
    int writes = 0;
};

TEST(ApplicationApiTest, UsbInterfaceCanBeDerivedFrom) {
    vantrel::CameraDescription description;
    description.serial_number = "APP0000002";
    // The inherited constructor stays implicit, so copy-initialisation from a description works in
    // the derived class.
    CountingUsbInterface usb = description;
    vantrel::Interface& transport = usb;
    EXPECT_EQ(transport.getDescription().serial_number, "APP0000002");
    // No device behind it: everything fails without reaching libusb.
    EXPECT_FALSE(transport.open());
    EXPECT_FALSE(transport.writeRegister(0x14, 1));
    EXPECT_FALSE(transport.writeRegister(0x18, 1));
    // Both failed writes passed through the override, which is why the count is 2.
    EXPECT_EQ(usb.writes, 2);
}

}  // namespace
