#include "support/log_capture.h"

#include <unistd.h>

#include "vantrel/base/logging/logger.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

// Present only in sanitizer builds: where the sanitizer writes its reports.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace vantrel::test {

namespace {

// A sanitizer report ends the process inside the capture, whose file nobody
// reads then; reports go to the real standard error instead.
void sendSanitizerReportsTo(int fd) {
    if (__sanitizer_set_report_fd != nullptr)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
}

}  // namespace

LogCapture::LogCapture() {
    // The logger's version line belongs to whoever logs first, not to a capture.
    Logger::Instance();
    std::fflush(stderr);
    char path[] = "/tmp/vantrel_log_capture_XXXXXX";
    captureFd_ = mkstemp(path);
    if (captureFd_ < 0) throw std::runtime_error("LogCapture: cannot create a temporary file");
    path_ = path;
    savedFd_ = dup(STDERR_FILENO);
    sendSanitizerReportsTo(savedFd_);
    dup2(captureFd_, STDERR_FILENO);
}

LogCapture::~LogCapture() {
    std::fflush(stderr);
    dup2(savedFd_, STDERR_FILENO);
    sendSanitizerReportsTo(STDERR_FILENO);
    close(savedFd_);
    close(captureFd_);
    unlink(path_.c_str());
}

std::string LogCapture::text() const {
    std::fflush(stderr);
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> result;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

bool LogCapture::contains(const std::string& fragment) const {
    return text().find(fragment) != std::string::npos;
}

int LogCapture::countLines(const std::string& fragment) const {
    int count = 0;
    for (const std::string& line : lines()) {
        count += line.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace vantrel::test
