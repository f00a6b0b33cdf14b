/*
 * Tests the process-wide logger: the column layout of each level on standard error, the level
 * threshold and message truncation. It also covers log files that keep the threshold in force when
 * they were added, per-thread columns, sinks with their own thresholds, and switching standard
 * error off. The startup version line and the fatal and crash-signal handlers are tested in child
 * processes through gtest death tests. Most tests capture standard error with LogCapture and match
 * whole lines against kStamp followed by the expected columns. LoggerTest restores the singleton's
 * level and standard error after each test so that state does not leak into later tests.
 */
#include "vantrel/base/logging/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <regex>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace vantrel {
namespace {

using test::LogCapture;

// A date and time with milliseconds, then in parentheses a seconds value right-aligned in a
// four-character field with three decimals and an s.
const std::string kStamp = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} \([ 0-9]{4}\.[0-9]{3}s\))";
// Info and debug lines: blanks where the thread and file:line columns would be.
const std::string kNoColumns = std::string(49, ' ');

// Returns an empty vector when the file cannot be opened.
std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The process id keeps concurrent runs of this binary from sharing a file.
std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() / ("vantrel_logger_" + std::to_string(getpid()) + "_" + name))
        .string();
}

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::Instance().setLogLevel(LOG_INFO); }
    // Restores the state shared through the singleton, so the next test starts with standard error
    // on at INFO.
    void TearDown() override {
        Logger::Instance().setStandardErrorEnabled(true);
        Logger::Instance().setLogLevel(LOG_INFO);
        for (const auto& path : files_) std::filesystem::remove(path);
    }
    // Removes any leftover file of that name first, so a test sees only lines from its own run,
    // and records the path for TearDown.
    std::string newLogFile(const std::string& name) {
        files_.push_back(tempPath(name));
        std::filesystem::remove(files_.back());
        return files_.back();
    }

private:
    std::vector<std::string> files_;
};

// One row of the layout table: the regex that the single written line must match after kStamp.
struct LayoutCase {
    const char* name;
    LogLevelType level;  // handed to log_
    const char* file;
    int line;
    std::string expectedAfterStamp;
};

// The file column drops only the last extension and is right-aligned before a colon, and the line
// number follows the colon left-aligned. The level tag is right-aligned in four characters.
// Warning and above show the thread and file columns, while info and debug show blanks. Debug
// writes its verbosity 1 in place of a level name, and levels outside the enum are written as
// INFO.
TEST_F(LoggerTest, LinesFollowTheColumnLayoutOfEachLevel) {
    const std::vector<LayoutCase> cases = {
        {"warning", LOG_WARN, "src/hal/common/usb_interface.cpp", 211,
         R"( \[main thread     \] src/hal/common/usb_interface:211   WARN\| text$)"},
        {"error, short file right-aligned", LOG_ERROR, "src/a.cpp", 7,
         R"( \[main thread     \]                   src/a:7      ERR\| text$)"},
        {"fatal level through log_", LOG_FATAL, "x.h", 12345, R"( \[main thread     \]                       x:12345 FATL\| text$)"},
        {"info hides the columns", LOG_INFO, "src/a.cpp", 7, kNoColumns + R"(INFO\| text$)"},
        {"debug shows its verbosity", LOG_DEBUG, "src/a.cpp", 7, kNoColumns + R"(   1\| text$)"},
        {"unknown level is info", static_cast<LogLevelType>(7), "src/a.cpp", 7, kNoColumns + R"(INFO\| text$)"},
        {"unknown negative level is info", static_cast<LogLevelType>(-9), "src/a.cpp", 7,
         kNoColumns + R"(INFO\| text$)"},
        {"dot in a directory is no extension", LOG_WARN, "lib.d/file", 3,
         R"( \[main thread     \]              lib.d/file:3     WARN\| text$)"},
        {"only the last extension is cut", LOG_WARN, "a/b.tar.gz", 3,
         R"( \[main thread     \]                 a/b.tar:3     WARN\| text$)"},
    };
    // DEBUG threshold, so the debug row is written at all.
    Logger::Instance().setLogLevel(LOG_DEBUG);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh capture for each row, so each row must produce exactly one line.
        LogCapture capture;
        Logger::Instance().log_(c.level, c.file, c.line, "%s", "text");
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u) << capture.text();
        EXPECT_TRUE(std::regex_match(lines[0], std::regex("^" + kStamp + c.expectedAfterStamp))) << lines[0];
    }
}

// The macros supply this file and line, so the file column must name this test file with its
// extension cut.
TEST_F(LoggerTest, LevelFunctionsChooseLevelAndColumns) {
    Logger::Instance().setLogLevel(LOG_DEBUG);
    LogCapture capture;
    VLOG_ERROR("e %d", 1);
    VLOG_WARN("w %s", "2");
    VLOG_INFO("i %03d", 3);
    VLOG_DEBUG("d %c", '4');
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 4u) << capture.text();
    const std::string file = R"( +tests/base/logging/logger_test:\d+ +)";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"( \[main thread +\])" + file + R"(ERR\| e 1)")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + R"( \[main thread +\])" + file + R"(WARN\| w 2)")))
        << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(kStamp + kNoColumns + R"(INFO\| i 003)"))) << lines[2];
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(kStamp + kNoColumns + R"(   1\| d 4)"))) << lines[3];
}

// Each threshold lets through itself and every more severe level: LOG_WARN writes error and
// warning only, and LOG_FATAL writes none of the four.
TEST_F(LoggerTest, ThresholdDecidesWhichLevelsAreWritten) {
    struct Case {
        LogLevelType threshold;
        std::vector<std::string> written;
    };
    const std::vector<Case> cases = {
        {LOG_INFO, {"ERR|", "WARN|", "INFO|"}},
        {LOG_DEBUG, {"ERR|", "WARN|", "INFO|", "1|"}},
        {LOG_WARN, {"ERR|", "WARN|"}},
        {LOG_FATAL, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        Logger::Instance().setLogLevel(c.threshold);
        EXPECT_EQ(Logger::Instance().getLogLevel(), c.threshold);
        LogCapture capture;
        VLOG_ERROR("m");
        VLOG_WARN("m");
        VLOG_INFO("m");
        VLOG_DEBUG("m");
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), c.written.size()) << capture.text();
        // Lines come in the order logged, so the i-th line must carry the i-th expected tag.
        for (size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.written[i] + " m"), std::string::npos);
    }
}

// The last character is y so that truncation shows: a 1024-character message loses its y and keeps
// 1023 x, while a 1023-character message keeps the y.
TEST_F(LoggerTest, MessagesAreCutTo1023Characters) {
    const std::vector<std::pair<size_t, size_t>> lengths = {{0, 0}, {1022, 1022}, {1023, 1023}, {1024, 1023},
                                                            {5000, 1023}};
    for (auto [length, expected] : lengths) {
        SCOPED_TRACE(length);
        std::string message(length, 'x');
        if (length > 0) message.back() = 'y';
        LogCapture capture;
        VLOG_WARN("%s", message.c_str());
        auto lines = capture.lines();
        ASSERT_EQ(lines.size(), 1u);
        // Everything after the first "| " is the message.
        std::string written = lines[0].substr(lines[0].find("| ") + 2);
        EXPECT_EQ(written, message.substr(0, expected));
    }
}

TEST_F(LoggerTest, EmptyOrUnwritableLogFileIsRefused) {
    EXPECT_FALSE(Logger::Instance().setLogFile(""));
    // A directory cannot be opened as a log file.
    EXPECT_FALSE(Logger::Instance().setLogFile(std::filesystem::temp_directory_path().string()));
}

// Each file takes the threshold that was current when it was added and ignores later changes,
// while standard error follows the current threshold. Here that gives DEBUG for verbose, INFO for
// normal and ERROR for standard error.
TEST_F(LoggerTest, FileKeepsTheThresholdInForceWhenItWasAdded) {
    auto& logger = Logger::Instance();
    std::string verbose = newLogFile("verbose.log");
    std::string normal = newLogFile("normal.log");
    {
        // A line written before the logger opens the file, to show that the file is appended to.
        std::ofstream existing(normal);
        existing << "earlier line\n";
    }
    logger.setLogLevel(LOG_DEBUG);
    ASSERT_TRUE(logger.setLogFile(verbose));
    logger.setLogLevel(LOG_INFO);
    ASSERT_TRUE(logger.setLogFile(normal));
    logger.setLogLevel(LOG_ERROR);

    LogCapture capture;
    VLOG_DEBUG("d");
    VLOG_INFO("i");
    VLOG_WARN("w");
    VLOG_ERROR("e");

    // Joins the message of each line, so levels logged in the order d, i, w, e come out as a
    // string such as "diwe".
    auto levels = [](const std::vector<std::string>& lines) {
        std::string result;
        for (const auto& line : lines) {
            auto bar = line.find("| ");
            if (bar != std::string::npos) result += line.substr(bar + 2);
        }
        return result;
    };
    EXPECT_EQ(levels(readLines(verbose)), "diwe");
    auto normalLines = readLines(normal);
    ASSERT_FALSE(normalLines.empty());
    EXPECT_EQ(normalLines[0], "earlier line") << "the file is appended to, not truncated";
    EXPECT_EQ(levels(normalLines), "iwe");
    EXPECT_EQ(levels(capture.lines()), "e");
}

// Five threads each log 400 lines, alternating WARN and INFO, into one file. Every warning line
// must name its own thread, so a thread column taken from another thread shows up as a mismatch.
TEST_F(LoggerTest, EachLineKeepsItsOwnColumnsAcrossThreads) {
    auto& logger = Logger::Instance();
    std::string path = newLogFile("threads.log");
    ASSERT_TRUE(logger.setLogFile(path));
    logger.setLogLevel(LOG_FATAL);  // keep the test's output quiet; the file keeps INFO

    constexpr int kThreads = 4;
    constexpr int kMessages = 400;
    // The count covers all five threads, so none starts logging before every thread has set its
    // name.
    std::latch start(kThreads + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t <= kThreads; ++t) {
        threads.emplace_back([&, t] {
            // The last thread stays unnamed.
            if (t < kThreads) setThreadName(("worker " + std::to_string(t)).c_str());
            start.arrive_and_wait();
            for (int i = 0; i < kMessages; ++i) {
                if (i % 2 == 0) {
                    VLOG_WARN("from %d #%d", t, i);
                } else {
                    VLOG_INFO("from %d #%d", t, i);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();

    // Group 2 is the worker number from the thread name, group 3 the thread number in the message
    // and group 4 the message index. An unnamed thread shows as tid followed by its id.
    const std::regex warning(kStamp + R"( \[(worker (\d)|tid \d+) *\] +tests/base/logging/logger_test:\d+ +WARN\| from (\d) #(\d+))");
    const std::regex info(kStamp + kNoColumns + R"(INFO\| from (\d) #(\d+))");
    int warnings = 0;
    int infos = 0;
    for (const auto& line : readLines(path)) {
        std::smatch match;
        if (std::regex_match(line, match, warning)) {
            ++warnings;
            EXPECT_EQ(std::stoi(match[4]) % 2, 0) << line;
            if (match[2].matched) {
                EXPECT_EQ(match[2], match[3]) << "thread column of another thread: " << line;
            } else {
                // Only the last, unnamed thread may lack a worker name.
                EXPECT_EQ(std::stoi(match[3]), kThreads) << line;
            }
        } else if (std::regex_match(line, match, info)) {
            ++infos;
            EXPECT_EQ(std::stoi(match[2]) % 2, 1) << line;
        } else {
            ADD_FAILURE() << "malformed line: " << line;
        }
    }
    // Even indexes are warnings: 5 threads times 400 messages over 2 gives 1000 of each.
    EXPECT_EQ(warnings, (kThreads + 1) * kMessages / 2);
    EXPECT_EQ(infos, (kThreads + 1) * kMessages / 2);
}

// The thread column holds 16 characters, so the name is cut to "a thread name lo".
TEST_F(LoggerTest, LongThreadNamesAreCutToTheColumn) {
    std::string line;
    std::thread([&] {
        // setThreadName applies to the calling thread, so it runs inside the new thread before
        // logging.
        setThreadName("a thread name longer than the column");
        LogCapture capture;
        VLOG_WARN("x");
        line = capture.text();
    }).join();
    EXPECT_NE(line.find(" [a thread name lo] "), std::string::npos) << line;
}

// What a sink keeps of each record (the views die with the call).
struct SeenRecord {
    LogLevelType level;
    std::string file;
    int line;
    std::string thread;
    std::string message;
};

// Stores each record under a mutex, because the logger may call the sink from any logging thread.
class RecordingSink {
public:
    // The lambda captures this, so the RecordingSink must outlive the sink's registration.
    LogSink sink() {
        return [this](const LogRecord& r) {
            std::lock_guard<std::mutex> lock(mutex_);
            seen_.push_back({r.level, std::string(r.file), r.line, std::string(r.thread), std::string(r.message)});
            times_.push_back(r.time);
        };
    }
    std::vector<SeenRecord> seen() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }
    std::vector<std::chrono::system_clock::time_point> times() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<SeenRecord> seen_;
    std::vector<std::chrono::system_clock::time_point> times_;
};

// A sink added at DEBUG receives a debug record even though standard error stays at INFO. An
// unknown level reaches the sink as INFO, and a null file arrives as an empty string. Timestamps
// must lie between the clock reads taken before and after, with one millisecond of slack.
TEST_F(LoggerTest, SinkReceivesLevelPlaceThreadAndBareMessage) {
    auto& logger = Logger::Instance();
    RecordingSink recording;
    const auto before = std::chrono::system_clock::now();
    const uint32_t id = logger.addSink(recording.sink(), LOG_DEBUG);
    logger.log_(LOG_ERROR, "src/x/y.cpp", 42, "value %d of %s", 7, "seven");
    std::thread([] {
        setThreadName("sink worker");
        VLOG_DEBUG("from %s", "a thread");
    }).join();
    logger.log_(static_cast<LogLevelType>(9), nullptr, 1, "odd level");
    ASSERT_TRUE(logger.removeSink(id));
    const auto after = std::chrono::system_clock::now();

    const auto seen = recording.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].level, LOG_ERROR);
    EXPECT_EQ(seen[0].file, "src/x/y.cpp");
    EXPECT_EQ(seen[0].line, 42);
    EXPECT_EQ(seen[0].thread, "main thread");
    EXPECT_EQ(seen[0].message, "value 7 of seven");
    EXPECT_EQ(seen[1].level, LOG_DEBUG);
    EXPECT_EQ(seen[1].thread, "sink worker");
    EXPECT_EQ(seen[1].message, "from a thread");
    EXPECT_NE(seen[1].file.find("tests/base/logging/logger_test"), std::string::npos) << seen[1].file;
    EXPECT_EQ(seen[2].level, LOG_INFO) << "an unknown level is passed on as info";
    EXPECT_EQ(seen[2].file, "");
    for (const auto& time : recording.times()) {
        EXPECT_LE(before - std::chrono::milliseconds(1), time);
        EXPECT_LE(time, after + std::chrono::milliseconds(1));
    }
}

// Four sinks with four thresholds each get one record per level they admit, in the order logged.
// Standard error, at FATAL, must write nothing.
TEST_F(LoggerTest, EachSinkTakesTheLevelsOfItsThreshold) {
    auto& logger = Logger::Instance();
    logger.setLogLevel(LOG_FATAL);  // standard error takes none of these
    const std::vector<std::pair<LogLevelType, std::string>> cases = {
        {LOG_DEBUG, "ewid"}, {LOG_INFO, "ewi"}, {LOG_WARN, "ew"}, {LOG_ERROR, "e"}};
    std::vector<std::unique_ptr<RecordingSink>> sinks;
    std::vector<uint32_t> ids;
    for (const auto& c : cases) {
        sinks.push_back(std::make_unique<RecordingSink>());
        ids.push_back(logger.addSink(sinks.back()->sink(), c.first));
    }
    LogCapture capture;
    VLOG_ERROR("e");
    VLOG_WARN("w");
    VLOG_INFO("i");
    VLOG_DEBUG("d");
    for (uint32_t id : ids) EXPECT_TRUE(logger.removeSink(id));
    EXPECT_EQ(capture.text(), "");
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].first);
        std::string messages;
        for (const auto& r : sinks[i]->seen()) messages += r.message;
        EXPECT_EQ(messages, cases[i].second);
    }
}

// After removal the sink sees nothing more while standard error still does. Removing the same id
// twice, or an id never issued, returns false.
TEST_F(LoggerTest, RemovedSinkIsNotCalledAgainAndUnknownIdsAreRefused) {
    auto& logger = Logger::Instance();
    RecordingSink recording;
    const uint32_t id = logger.addSink(recording.sink(), LOG_INFO);
    VLOG_WARN("kept");
    EXPECT_TRUE(logger.removeSink(id));
    EXPECT_FALSE(logger.removeSink(id));
    EXPECT_FALSE(logger.removeSink(id + 1000));
    LogCapture capture;
    VLOG_WARN("after removal");
    ASSERT_EQ(recording.seen().size(), 1u);
    EXPECT_EQ(recording.seen()[0].message, "kept");
    EXPECT_TRUE(capture.contains("after removal"));
}

// The exception must be caught inside the logger: the sink runs once, the macro does not throw,
// and the line still reaches standard error.
TEST_F(LoggerTest, SinkThatThrowsDoesNotReachTheCaller) {
    auto& logger = Logger::Instance();
    int calls = 0;
    const uint32_t id = logger.addSink([&](const LogRecord&) {
        ++calls;
        throw std::runtime_error("sink failure");
    }, LOG_INFO);
    LogCapture capture;
    EXPECT_NO_THROW(VLOG_WARN("through a throwing sink"));
    EXPECT_TRUE(logger.removeSink(id));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(capture.contains("through a throwing sink"));
}

// Switching standard error off silences only standard error: the file and the sink still get the
// line. A level set while it is off applies once it is back on.
TEST_F(LoggerTest, StandardErrorCanBeSwitchedOffWhileSinksAndFilesKeepWriting) {
    auto& logger = Logger::Instance();
    const std::string path = newLogFile("quiet.log");
    ASSERT_TRUE(logger.setLogFile(path));
    RecordingSink recording;
    const uint32_t id = logger.addSink(recording.sink(), LOG_INFO);
    {
        LogCapture capture;
        logger.setStandardErrorEnabled(false);
        EXPECT_FALSE(logger.isStandardErrorEnabled());
        logger.setLogLevel(LOG_DEBUG);  // kept for later, standard error stays silent
        VLOG_WARN("silent on stderr");
        EXPECT_EQ(capture.text(), "");
    }
    {
        LogCapture capture;
        logger.setStandardErrorEnabled(true);
        VLOG_DEBUG("debug after switching back");
        EXPECT_TRUE(capture.contains("debug after switching back")) << "the level set while off applies";
    }
    EXPECT_TRUE(logger.removeSink(id));
    bool inFile = false;
    for (const auto& line : readLines(path)) inFile |= line.find("silent on stderr") != std::string::npos;
    EXPECT_TRUE(inFile);
    ASSERT_FALSE(recording.seen().empty());
    EXPECT_EQ(recording.seen()[0].message, "silent on stderr");
}

// Runs `body` in a fresh process (the death-test child re-executes this
// binary), so the logger there is created by `body`.
void inFreshProcess() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

// Exit code 0 when the version line comes first and once; the child prints
// what it saw otherwise.
[[noreturn]] void checkStartupLines() {
    // Standard error is pointed at the file before the first Logger::Instance call in this
    // process, so the line written when the logger is created is captured.
    std::string path = tempPath("startup.log");
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0600);
    int saved = dup(2);
    dup2(fd, 2);
    Logger& first = Logger::Instance();
    Logger& second = Logger::Instance();
    VLOG_INFO("after start");
    dup2(saved, 2);
    auto lines = readLines(path);
    std::filesystem::remove(path);
    const std::regex version(kStamp +
                             R"( \[main thread     \] src/base/logging/logger:\d+  +INFO\| Vantrel SDK Version: 1\.0\.1)");
    // Both Instance calls must return the same object, and the file must hold exactly the version
    // line and the message.
    bool ok = &first == &second && lines.size() == 2 && std::regex_match(lines[0], version) &&
              lines[1].ends_with("INFO| after start");
    // Echoes the lines to the restored standard error, so a failing run shows what was written.
    for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    std::exit(ok ? 0 : 1);
}

TEST(LoggerStartupTest, VersionLineComesFirstAndOnce) {
    inFreshProcess();
    EXPECT_EXIT(checkStartupLines(), ::testing::ExitedWithCode(0), "");
}

// The fatal path must write the message and a stack trace, abort with SIGABRT, and not add a
// second trace from the abort signal.
TEST(LoggerDeathTest, FatalWritesMessageAndStackTraceThenAborts) {
    inFreshProcess();
    // The child re-executes this test: it takes the parent's path from the environment.
    const char* inherited = std::getenv("VANTREL_TEST_FATAL_LOG");
    // tempPath includes the process id, which differs in the re-executed child, so the parent's
    // path is handed over through the environment.
    std::string path = inherited ? inherited : tempPath("fatal.log");
    setenv("VANTREL_TEST_FATAL_LOG", path.c_str(), 1);
    EXPECT_EXIT(
        {
            int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
            dup2(fd, 2);
            VLOG_FATAL("disk %d on fire", 3);
        },
        ::testing::KilledBySignal(SIGABRT), "");
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    unsetenv("VANTREL_TEST_FATAL_LOG");
    EXPECT_TRUE(std::regex_search(text.str(),
                                  std::regex(kStamp + R"( \[main thread     \] +tests/base/logging/logger_test:\d+ +FATL\| disk 3 on fire\nStack trace:\n +0 )")))
        << text.str();
    EXPECT_EQ(text.str().find("Signal:"), std::string::npos) << "the trace is written once";
}

// Under AddressSanitizer these signals are handled by the sanitizer, so the tests skip them.
bool sanitizerOwns(int signal) {
#if defined(__SANITIZE_ADDRESS__)
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE;
#else
    (void)signal;
    return false;
#endif
}

// For each signal the child must write "Signal:", the signal's name and a stack trace, then still
// die of that same signal.
TEST(LoggerDeathTest, CrashSignalsWriteTheSignalAndAStackTraceThenEndTheProcess) {
    inFreshProcess();
    const std::vector<std::pair<int, const char*>> signals = {
        {SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"}, {SIGILL, "SIGILL"}};
    for (auto [signal, name] : signals) {
        SCOPED_TRACE(name);
        if (sanitizerOwns(signal)) continue;
        EXPECT_EXIT(
            {
                Logger::Instance();
                raise(signal);
            },
            ::testing::KilledBySignal(signal), std::string("Signal: ") + name + " .*Stack trace:\n.+");
    }
}

TEST(LoggerDeathTest, InvalidMemoryAccessIsReported) {
    if (sanitizerOwns(SIGSEGV)) GTEST_SKIP() << "the address sanitizer reports this itself";
    inFreshProcess();
    EXPECT_EXIT(
        {
            Logger::Instance();
            volatile int* nowhere = nullptr;
            *nowhere = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "Signal: SIGSEGV .*Stack trace:");
}

// Uses only write and _exit, both usable inside a signal handler. Exit code 3 tells this path
// apart from the logger's, which ends by signal.
void applicationHandler(int) {
    const char text[] = "application handler\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(3);
}

// A handler set before the logger starts must stay in effect: raising SIGILL runs it, and the
// child exits with code 3 rather than by signal.
TEST(LoggerDeathTest, HandlerInstalledByTheApplicationIsKept) {
    inFreshProcess();
    EXPECT_EXIT(
        {
            std::signal(SIGILL, applicationHandler);
            Logger::Instance();
            raise(SIGILL);
        },
        ::testing::ExitedWithCode(3), "application handler");
}

}  // namespace
}  // namespace vantrel
