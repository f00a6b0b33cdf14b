#include "vantrel/base/logging/logger.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <spdlog/logger.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "vantrel/base/utils/mutex.h"

#ifndef VANTREL_VERSION
#define VANTREL_VERSION "1.0.1"
#endif

namespace vantrel {

namespace {

constexpr size_t kMessageBufferSize = 1024;  // 1023 characters and the terminator
constexpr int kThreadNameWidth = 16;
constexpr size_t kMaxCrashFiles = 8;

std::atomic<bool> versionLineShown{true};

// Empty until setThreadName; trivially destructible so any thread may use it.
thread_local char threadName[kThreadNameWidth + 1] = {};

// Log files reopened for the crash handler, which cannot take the sinks' lock.
std::atomic<int> crashFds[kMaxCrashFiles] = {-1, -1, -1, -1, -1, -1, -1, -1};

// Verbosity -3..1 onto spdlog's levels, so that per-sink level checks keep
// "verbosity <= threshold".
spdlog::level::level_enum toSpdlogLevel(int verbosity) {
    return static_cast<spdlog::level::level_enum>(2 - verbosity);
}

// The least severe spdlog level a sink with this threshold accepts.
spdlog::level::level_enum thresholdToSpdlogLevel(int threshold) {
    int level = std::clamp(2 - threshold, static_cast<int>(spdlog::level::trace),
                           static_cast<int>(spdlog::level::off));
    return static_cast<spdlog::level::level_enum>(level);
}

const char* levelName(int verbosity) {
    switch (verbosity) {
    case LOG_FATAL: return "FATL";
    case LOG_ERROR: return "ERR";
    case LOG_WARN: return "WARN";
    case LOG_INFO: return "INFO";
    default: return "1";
    }
}

// Length of `file` without its extension; a dot in a directory name or at
// the start of the base name is not an extension.
int fileNameLength(const char* file) {
    size_t length = std::strlen(file);
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    const char* dot = std::strrchr(base, '.');
    if (dot && dot != base) length = static_cast<size_t>(dot - file);
    return static_cast<int>(length);
}

// Formats into a buffer of kMessageBufferSize; longer output is cut.
int formatMessage(char* message, const char* fmt, va_list args) {
    int length = std::vsnprintf(message, kMessageBufferSize, fmt ? fmt : "", args);
    return std::clamp(length, 0, static_cast<int>(kMessageBufferSize) - 1);
}

// Copies the thread's column text into `out` (at least kThreadNameWidth + 1).
void currentThreadName(char* out, size_t size) {
    if (threadName[0] != '\0') {
        std::snprintf(out, size, "%s", threadName);
    } else {
        std::snprintf(out, size, "tid %ld", static_cast<long>(gettid()));
    }
}

// ---- crash signals -------------------------------------------------------

struct CrashSignal {
    int number;
    const char* text;  // written whole by the handler, which must not format
};

constexpr CrashSignal kCrashSignals[] = {
    {SIGSEGV, "Signal: SIGSEGV (invalid memory reference)\n"},
    {SIGABRT, "Signal: SIGABRT (aborted)\n"},
    {SIGBUS, "Signal: SIGBUS (bus error)\n"},
    {SIGFPE, "Signal: SIGFPE (arithmetic error)\n"},
    {SIGILL, "Signal: SIGILL (illegal instruction)\n"},
};

void writeAll(int fd, const char* text, size_t length) {
    while (length > 0) {
        ssize_t written = ::write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= static_cast<size_t>(written);
    }
}

void writeToCrashOutputs(const char* text) {
    size_t length = std::strlen(text);
    writeAll(STDERR_FILENO, text, length);
    for (auto& fd : crashFds) {
        int value = fd.load(std::memory_order_relaxed);
        if (value >= 0) writeAll(value, text, length);
    }
}

void crashSignalHandler(int signal) {
    const char* text = "Signal: unknown\n";
    for (const auto& crash : kCrashSignals) {
        if (crash.number == signal) text = crash.text;
    }
    writeToCrashOutputs("\n");
    writeToCrashOutputs(text);
    writeToCrashOutputs("Stack trace:\n");

    void* frames[64];
    int count = backtrace(frames, 64);
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    for (auto& fd : crashFds) {
        int value = fd.load(std::memory_order_relaxed);
        if (value >= 0) backtrace_symbols_fd(frames, count, value);
    }

    // Let the default action end the process (and write a core dump).
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    raise(signal);
}

void installCrashHandlers() {
    // backtrace() loads the unwinder on its first call; do that now rather
    // than inside the signal handler.
    void* frame[1];
    backtrace(frame, 1);

    // An alternate stack lets the handler run after a stack overflow of this
    // thread. One the thread already has is kept: a sanitizer runtime gives
    // every thread its own and frees it when the thread ends, which fails if
    // it was replaced (the logger may be created on any thread).
    static std::array<char, 64 * 1024> alternateStack;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) != 0) {
        stack_t stack{};
        stack.ss_sp = alternateStack.data();
        stack.ss_size = alternateStack.size();
        sigaltstack(&stack, nullptr);
    }

    for (const auto& crash : kCrashSignals) {
        struct sigaction previous {};
        if (sigaction(crash.number, nullptr, &previous) != 0) continue;
        bool isDefault = !(previous.sa_flags & SA_SIGINFO) && previous.sa_handler == SIG_DFL;
        if (!isDefault) continue;
        struct sigaction action {};
        action.sa_handler = crashSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_ONSTACK;
        sigaction(crash.number, &action, nullptr);
    }
}

// One frame per line, demangled where the symbol is known.
__attribute__((noinline)) std::string stackTrace() {
    void* frames[64];
    int count = backtrace(frames, 64);
    char** symbols = backtrace_symbols(frames, count);
    std::string trace = "Stack trace:";
    // Frame 0 is this function, 1 is Logger::fatal.
    for (int i = 2; i < count; ++i) {
        std::string entry = symbols ? symbols[i] : "?";
        // "module(mangled+0x12) [0xaddr]": demangle the part inside the brackets.
        size_t open = entry.find('(');
        size_t plus = entry.find('+', open);
        if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
            std::string mangled = entry.substr(open + 1, plus - open - 1);
            int status = 0;
            char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
            if (status == 0 && demangled) entry.replace(open + 1, mangled.size(), demangled);
            std::free(demangled);
        }
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "\n%3d  ", i - 2);
        trace += prefix;
        trace += entry;
    }
    std::free(symbols);
    return trace;
}

}  // namespace

// The spdlog side: a fan-out sink that holds one lock over each whole line,
// standard error and every log file below it, each with its own level.
struct Logger::Sinks {
    std::shared_ptr<spdlog::sinks::dist_sink_mt> fanOut;
    std::shared_ptr<spdlog::sinks::sink> standardError;
    std::shared_ptr<spdlog::logger> logger;
    std::chrono::steady_clock::time_point started;

    Mutex filesMutex;
    std::vector<int> fileThresholds VANTREL_GUARDED_BY(filesMutex);

    // Held shared by every thread passing a message to the sinks, exclusively
    // to change them, so a removed sink is never called once removal returns.
    struct ApplicationSink {
        uint32_t id;
        LogSink sink;
        int threshold;
    };
    SharedMutex applicationMutex;
    std::vector<ApplicationSink> applicationSinks VANTREL_GUARDED_BY(applicationMutex);
    uint32_t nextSinkId VANTREL_GUARDED_BY(applicationMutex) = 0;
};

Logger::Logger()
    : currentLevel_(LOG_INFO), fileSinkAdded_(false), mostVerbose_(LOG_INFO), sinks_(std::make_unique<Sinks>()) {
    sinks_->started = std::chrono::steady_clock::now();
    sinks_->standardError = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    sinks_->standardError->set_pattern("%v");
    sinks_->standardError->set_level(thresholdToSpdlogLevel(LOG_INFO));
    sinks_->fanOut = std::make_shared<spdlog::sinks::dist_sink_mt>();
    sinks_->fanOut->add_sink(sinks_->standardError);
    sinks_->logger = std::make_shared<spdlog::logger>("vantrel", sinks_->fanOut);
    sinks_->logger->set_level(spdlog::level::trace);
    // A crash right after a line must not lose it.
    sinks_->logger->flush_on(spdlog::level::trace);

    std::snprintf(threadName, sizeof threadName, "%s", "main thread");
    installCrashHandlers();

    // Written with the columns shown so the line names this file.
    const char version[] = "Vantrel SDK Version: " VANTREL_VERSION;
    if (versionLineShown.load()) write(LOG_INFO, true, __FILE__, __LINE__, version, sizeof version - 1);
}

void Logger::setVersionLineShown(bool shown) { versionLineShown.store(shown); }

Logger::~Logger() {
    sinks_->logger->flush();
    // Closes the log files; standard error stays for anything logged later in exit.
    for (auto& fd : crashFds) {
        int value = fd.exchange(-1);
        if (value >= 0) ::close(value);
    }
    sinks_->fanOut->set_sinks({sinks_->standardError});
}

void Logger::setLogLevel(LogLevelType level) {
    currentLevel_.store(level, std::memory_order_relaxed);
    if (standardErrorEnabled_.load(std::memory_order_relaxed)) {
        sinks_->standardError->set_level(thresholdToSpdlogLevel(level));
    }
    updateMostVerbose();
}

void Logger::setStandardErrorEnabled(bool enabled) {
    standardErrorEnabled_.store(enabled, std::memory_order_relaxed);
    sinks_->standardError->set_level(enabled ? thresholdToSpdlogLevel(currentLevel_.load(std::memory_order_relaxed))
                                             : spdlog::level::off);
    updateMostVerbose();
}

uint32_t Logger::addSink(LogSink sink, LogLevelType threshold) {
    uint32_t id = 0;
    {
        WriterLock lock(sinks_->applicationMutex);
        id = sinks_->nextSinkId++;
        sinks_->applicationSinks.push_back({id, std::move(sink), threshold});
    }
    updateMostVerbose();
    return id;
}

bool Logger::removeSink(uint32_t id) {
    LogSink removed;  // destroyed outside the lock
    {
        WriterLock lock(sinks_->applicationMutex);
        auto& list = sinks_->applicationSinks;
        auto it = std::find_if(list.begin(), list.end(), [id](const Sinks::ApplicationSink& s) { return s.id == id; });
        if (it == list.end()) return false;
        removed = std::move(it->sink);
        list.erase(it);
    }
    updateMostVerbose();
    return true;
}

bool Logger::setLogFile(const std::string& path) {
    if (path.empty()) return false;
    int threshold = currentLevel_.load(std::memory_order_relaxed);
    std::shared_ptr<spdlog::sinks::sink> file;
    try {
        file = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, false);
    } catch (const spdlog::spdlog_ex&) {
        fileSinkAdded_ = false;
        return false;
    }
    file->set_pattern("%v");
    file->set_level(thresholdToSpdlogLevel(threshold));
    {
        MutexLock lock(sinks_->filesMutex);
        sinks_->fileThresholds.push_back(threshold);
    }
    sinks_->fanOut->add_sink(file);
    updateMostVerbose();

    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd >= 0) {
        bool stored = false;
        for (auto& slot : crashFds) {
            int expected = -1;
            if (slot.compare_exchange_strong(expected, fd)) {
                stored = true;
                break;
            }
        }
        if (!stored) ::close(fd);
    }
    fileSinkAdded_ = true;
    return true;
}

void Logger::updateMostVerbose() {
    // Below every level: nothing passes unless some sink takes it.
    int most = LOG_FATAL - 1;
    if (standardErrorEnabled_.load(std::memory_order_relaxed)) most = currentLevel_.load(std::memory_order_relaxed);
    {
        MutexLock lock(sinks_->filesMutex);
        for (int threshold : sinks_->fileThresholds) most = std::max(most, threshold);
    }
    {
        ReaderLock lock(sinks_->applicationMutex);
        for (const auto& sink : sinks_->applicationSinks) most = std::max(most, sink.threshold);
    }
    mostVerbose_.store(most, std::memory_order_relaxed);
}

void Logger::write(int verbosity, bool showColumns, const char* file, int line, const char* message,
                   int messageLength) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    double uptime = std::chrono::duration<double>(std::chrono::steady_clock::now() - sinks_->started).count();

    // Preamble, message and nothing else: the sinks add the line feed.
    char text[kMessageBufferSize + 256];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03ld (%8.3fs)",
                               local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                               local.tm_sec, now.tv_nsec / 1000000, uptime);
    char thread[kThreadNameWidth + 1];
    currentThreadName(thread, sizeof thread);
    if (!file) file = "";
    if (showColumns) {
        length += std::snprintf(text + length, sizeof text - length, " [%-16.16s] %23.*s:%-5d %4s| ", thread,
                                fileNameLength(file), file, line, levelName(verbosity));
    } else {
        length += std::snprintf(text + length, sizeof text - length, "%49s%4s| ", "", levelName(verbosity));
    }
    length = std::min(length, static_cast<int>(sizeof text) - 1);
    int copied = std::min(messageLength, static_cast<int>(sizeof text) - 1 - length);
    std::memcpy(text + length, message, static_cast<size_t>(copied));
    length += copied;

    sinks_->logger->log(toSpdlogLevel(verbosity), spdlog::string_view_t(text, static_cast<size_t>(length)));

    ReaderLock lock(sinks_->applicationMutex);
    if (sinks_->applicationSinks.empty()) return;
    const auto sinceEpoch = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    const LogRecord record{static_cast<LogLevelType>(verbosity),
                           std::chrono::system_clock::time_point(
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch)),
                           file,
                           line,
                           thread,
                           std::string_view(message, static_cast<size_t>(messageLength))};
    for (const auto& sink : sinks_->applicationSinks) {
        if (verbosity > sink.threshold) continue;
        // Logging never fails its caller, whatever a sink does.
        try {
            sink.sink(record);
        } catch (...) {
        }
    }
}

// Cheap rejection first: nothing is formatted for a message no sink takes.
#define VANTREL_LOG_BODY(verbosity, showColumns)                               \
    do {                                                                       \
        if ((verbosity) > mostVerbose_.load(std::memory_order_relaxed)) break; \
        char message[kMessageBufferSize];                                      \
        va_list args;                                                          \
        va_start(args, fmt);                                                   \
        int length = formatMessage(message, fmt, args);                        \
        va_end(args);                                                          \
        write(verbosity, showColumns, file, line, message, length);            \
    } while (false)

void Logger::log_(LogLevelType level, const char* file, int line, const char* fmt, ...) {
    int verbosity = (level >= LOG_FATAL && level <= LOG_DEBUG) ? level : LOG_INFO;
    VANTREL_LOG_BODY(verbosity, verbosity < 0);
}
void Logger::info(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_INFO, false); }
void Logger::debug(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_DEBUG, false); }
void Logger::warn(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_WARN, true); }
void Logger::error(const char* file, int line, const char* fmt, ...) { VANTREL_LOG_BODY(LOG_ERROR, true); }

void Logger::fatal(const char* file, int line, const char* fmt, ...) {
    VANTREL_LOG_BODY(LOG_FATAL, true);
    sinks_->logger->log(toSpdlogLevel(LOG_FATAL), stackTrace());
    sinks_->logger->flush();
    // The message and trace are written; the crash handler would only repeat them.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

#undef VANTREL_LOG_BODY

void setThreadName(const char* name) {
    std::snprintf(threadName, sizeof threadName, "%s", name ? name : "");
    char shortName[16];
    std::snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace vantrel
