#include <dlfcn.h>
#include <gtest/gtest.h>

#include "vantrel/base/logging/logger.h"

namespace vantrel {
namespace {

// A library loaded privately (RTLD_LOCAL) and built with hidden visibility
// still shares the process's one logger: a second instance would miss the
// application's settings and sinks.
TEST(LoggerVisibilityTest, PluginBuiltWithHiddenVisibilitySharesTheInstance) {
    Logger& ours = Logger::Instance();
    void* plugin = dlopen(HIDDEN_VISIBILITY_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(plugin, nullptr) << dlerror();
    auto loggerSeenByPlugin = reinterpret_cast<void* (*)()>(dlsym(plugin, "loggerSeenByPlugin"));
    ASSERT_NE(loggerSeenByPlugin, nullptr) << dlerror();
    EXPECT_EQ(loggerSeenByPlugin(), static_cast<void*>(&ours));
    dlclose(plugin);
}

}  // namespace
}  // namespace vantrel
