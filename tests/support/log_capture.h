#pragma once

#include <string>
#include <vector>

namespace vantrel::test {

// Captures everything written to standard error (file descriptor 2) while it
// lives, the logger's lines included (the logger is created first, so its
// version line is never captured). Not for use from several threads at once.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything captured so far.
    std::string text() const;
    std::vector<std::string> lines() const;
    // True when some captured line contains `fragment`.
    bool contains(const std::string& fragment) const;
    // How many captured lines contain `fragment`.
    int countLines(const std::string& fragment) const;

private:
    int savedFd_;
    int captureFd_;
    std::string path_;
};

}  // namespace vantrel::test
