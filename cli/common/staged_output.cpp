#include "common/staged_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/command_failure.h"

namespace vantrel::cli {

namespace {

// The permissions a file created with open(..., 0666) would get: mkstemp's
// 0600 would make outputs private to their owner.
mode_t regularFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

std::string directoryOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

StagedOutput::StagedOutput(std::string finalPath) : finalPath_(std::move(finalPath)) {
    const std::filesystem::path target(finalPath_);
    if (target.filename().empty()) throw CommandFailure("'" + finalPath_ + "' names a directory, not a file");
    // Hidden, and marked as partial, beside the final file: the rename stays
    // within one file system.
    std::string hidden = ".";
    hidden += target.filename().string();
    hidden += ".XXXXXX.part";
    std::string pattern = (target.parent_path() / hidden).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), 5);
    if (fd < 0) {
        throw CommandFailure("cannot write to " + directoryOf(finalPath_) + ": " + std::strerror(errno));
    }
    fchmod(fd, regularFileMode());
    close(fd);
    temporaryPath_ = name.data();
}

StagedOutput::~StagedOutput() {
    if (!committed_) std::remove(temporaryPath_.c_str());
}

void StagedOutput::commit() {
    if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
        throw CommandFailure("cannot write " + finalPath_ + ": " + std::strerror(errno));
    }
    committed_ = true;
}

}  // namespace vantrel::cli
