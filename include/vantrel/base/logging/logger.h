#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vantrel {

// Numeric values are verbosities: a message is written when its value is at
// most the threshold of the sink.
enum LogLevelType : int32_t {
    LOG_FATAL = -3,
    LOG_ERROR = -2,
    LOG_WARN = -1,
    LOG_INFO = 0,
    LOG_DEBUG = 1,
};

// One message as a sink added with Logger::addSink receives it. The views
// are valid only during the call.
struct LogRecord {
    LogLevelType level;  // LOG_FATAL..LOG_DEBUG
    std::chrono::system_clock::time_point time;
    std::string_view file;  // the logging statement's source file, as given
    int line;
    std::string_view thread;   // as the thread column shows it
    std::string_view message;  // the formatted message alone, without the preamble
};

// Receives messages on the thread that logs them, under the logger's lock: it
// must return quickly and must not log.
using LogSink = std::function<void(const LogRecord&)>;

// The process-wide logger. Every diagnostic of the library goes through it.
//
// Lines are laid out as
//   2026-12-15 09:41:07.123 (   0.004s) [main thread     ] src/hal/common/usb_interface:211    ERR| text
// with the thread and file:line columns shown for warnings, errors and fatal
// messages only; info and debug lines carry blanks in their place. Any thread
// may log at any time: each line is formatted whole by the calling thread and
// written under the sinks' lock, so lines never mix.
//
// The first call of Instance() names the calling thread "main thread", writes
// the version line and installs a handler for crash signals (SIGSEGV, SIGABRT,
// SIGBUS, SIGFPE, SIGILL) that writes the signal and a stack trace, then
// re-raises the signal with its default action. A handler the application or
// a sanitizer installed earlier is left in place.
//
// The class keeps default visibility even in code built with hidden
// visibility (plugins, Python extensions), so that its inline Instance()
// and the instance in it stay one per process.
class __attribute__((visibility("default"))) Logger {
public:
    // Defined inline so that the library and every program share one instance.
    static Logger& Instance() {
        static Logger instance;
        return instance;
    }

    // Whether the first Instance() writes the version line: yes unless turned
    // off before that call. An embedding that reports the version its own way
    // (the Python package, through its logger) turns it off.
    static void setVersionLineShown(bool shown);

    Logger();
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Sets the standard-error threshold. Messages above it are not written.
    void setLogLevel(LogLevelType level);
    LogLevelType getLogLevel() const { return currentLevel_.load(std::memory_order_relaxed); }

    // Appends to `path` with the standard-error threshold in force now as the
    // file's own threshold. An empty path returns false and changes nothing.
    bool setLogFile(const std::string& path);

    // Adds a sink for the messages at or above `threshold` (a message is
    // passed on when its level value is at most the threshold), beside
    // standard error and the log files. Returns the sink's id.
    uint32_t addSink(LogSink sink, LogLevelType threshold);
    // Once this returns the sink is not called again. False for an unknown id.
    bool removeSink(uint32_t id);
    // Standard error is on from the start. Switched off, lines go only to the
    // log files and the sinks; the threshold set by setLogLevel is kept for
    // when it is switched on again.
    void setStandardErrorEnabled(bool enabled);
    bool isStandardErrorEnabled() const { return standardErrorEnabled_.load(std::memory_order_relaxed); }

    // `file` is the logging statement's source file, `line` its line. Levels
    // outside LOG_FATAL..LOG_DEBUG are logged as LOG_INFO.
    void log_(LogLevelType level, const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 5, 6)));
    void info(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void warn(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void error(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    void debug(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
    // Writes the message and a stack trace, then aborts the process.
    [[noreturn]] void fatal(const char* file, int line, const char* fmt, ...)
        __attribute__((format(printf, 4, 5)));

private:
    struct Sinks;

    void write(int verbosity, bool showColumns, const char* file, int line, const char* message, int messageLength);
    // Threshold of the most verbose sink: messages above it are dropped
    // before any formatting.
    void updateMostVerbose();

    std::atomic<LogLevelType> currentLevel_;
    bool fileSinkAdded_;
    std::atomic<bool> standardErrorEnabled_{true};
    std::atomic<int> mostVerbose_;
    std::unique_ptr<Sinks> sinks_;
};

// Names the calling thread in warning, error and fatal lines (at most 16
// characters are shown) and, cut to 15 characters, for debuggers and `top`.
// Threads never named show "tid " and their kernel thread id.
void setThreadName(const char* name);

}  // namespace vantrel

#define VLOG_INFO(...) ::vantrel::Logger::Instance().info(__FILE__, __LINE__, __VA_ARGS__)
#define VLOG_WARN(...) ::vantrel::Logger::Instance().warn(__FILE__, __LINE__, __VA_ARGS__)
#define VLOG_ERROR(...) ::vantrel::Logger::Instance().error(__FILE__, __LINE__, __VA_ARGS__)
#define VLOG_DEBUG(...) ::vantrel::Logger::Instance().debug(__FILE__, __LINE__, __VA_ARGS__)
#define VLOG_FATAL(...) ::vantrel::Logger::Instance().fatal(__FILE__, __LINE__, __VA_ARGS__)
