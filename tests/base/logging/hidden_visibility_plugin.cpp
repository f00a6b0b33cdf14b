// A plugin built with hidden visibility, as Python extensions and many
// plugins are, that reaches the logger through the public header.
#include "vantrel/base/logging/logger.h"

extern "C" __attribute__((visibility("default"))) void* loggerSeenByPlugin() { return &vantrel::Logger::Instance(); }
