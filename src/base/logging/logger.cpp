#include "vantrel/base/logging/logger.h"

#include <cstdarg>
#include <cstdio>

namespace vantrel {

// Placeholder back end: plain lines on stderr until the full logger lands.
Logger::Logger() : currentLevel_(LOG_INFO), fileSinkAdded_(false) {
    std::fprintf(stderr, "INFO| Vantrel SDK Version: %s\n", "1.0.1");
}

Logger::~Logger() = default;

void Logger::setLogLevel(LogLevelType level) { currentLevel_ = level; }

bool Logger::setLogFile(const std::string& path) { return !path.empty() && false; }

namespace {
void write(LogLevelType threshold, int level, const char* file, int line, const char* fmt, va_list args) {
    if (level > threshold) return;
    char buffer[1024];
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    std::fprintf(stderr, "%d %s:%d| %s\n", level, file, line, buffer);
}
}  // namespace

#define VANTREL_LOG_BODY(level)                                  \
    va_list args;                                                \
    va_start(args, fmt);                                         \
    write(currentLevel_, level, file, line, fmt, args);          \
    va_end(args)

void Logger::log_(LogLevelType level, const char* file, int line, const char* fmt, ...) {
    VANTREL_LOG_BODY((level >= LOG_FATAL && level <= LOG_DEBUG) ? level : LOG_INFO);
}
void Logger::info(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_INFO); }
void Logger::warn(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_WARN); }
void Logger::error(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_ERROR); }
void Logger::debug(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_DEBUG); }
void Logger::fatal(const char* file, int line, const char* fmt, ...) {
    VANTREL_LOG_BODY(LOG_FATAL);
    std::abort();
}

void setThreadName(const char*) {}

}  // namespace vantrel
