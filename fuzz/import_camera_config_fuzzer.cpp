// Configuration files are user input: whatever the bytes, importing them ends
// in a result or the documented parse error, never a crash, a hang or a leak.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "support/tool_camera.h"
#include "vantrel/base/logging/logger.h"

namespace {

struct Target {
    Target() {
        vantrel::Logger::Instance().setLogLevel(vantrel::LOG_FATAL);
        char pattern[] = "/tmp/vantrel_config_fuzz_XXXXXX";
        int fd = mkstemp(pattern);
        if (fd < 0) std::abort();
        ::close(fd);
        path = pattern;
        // A long run would otherwise keep every register access.
        camera.transport()->registers().setAccessLogEnabled(false);
        camera.init();
    }
    ~Target() { std::remove(path.c_str()); }

    std::string path;
    vantrel::test::ToolCamera camera;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Target target;
    FILE* file = std::fopen(target.path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    try {
        target.camera.importCameraConfig(target.path);
    } catch (const nlohmann::json::parse_error&) {
        // The documented answer to text that is not JSON.
    }
    return 0;
}
