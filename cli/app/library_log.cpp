#include "app/library_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "vantrel/base/logging/logger.h"

namespace vantrel::cli {

namespace {

LogLevelType levelFor(int verbosity) {
    if (verbosity <= 0) return LOG_FATAL;
    if (verbosity == 1) return LOG_WARN;
    if (verbosity == 2) return LOG_INFO;
    return LOG_DEBUG;
}

// The logger writes its version line when it starts, whatever the level set
// afterwards: below information level it starts with standard error pointed
// at /dev/null for that moment.
void startLoggerSilently() {
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved < 0 || sink < 0) {
        if (saved >= 0) close(saved);
        if (sink >= 0) close(sink);
        Logger::Instance();
        return;
    }
    dup2(sink, STDERR_FILENO);
    Logger::Instance();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    close(sink);
}

}  // namespace

void startLibraryLog(int verbosity) {
    const LogLevelType level = levelFor(verbosity);
    if (level < LOG_INFO) startLoggerSilently();
    Logger::Instance().setLogLevel(level);
}

}  // namespace vantrel::cli
