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

// Whether the links from `path` pass through a descriptor this process
// already holds (/dev/stdout, /dev/fd/N, /proc/self/fd/N): the user's own
// redirection, written in place whatever file it is.
bool leadsThroughOwnDescriptor(const std::string& path) {
    namespace fs = std::filesystem;
    fs::path at(path);
    // The kernel follows at most 40 links in a row.
    for (int hop = 0; hop < 40; ++hop) {
        const std::string text = at.lexically_normal().string();
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
            if (text.rfind(prefix, 0) == 0) return true;
        }
        std::error_code error;
        if (!fs::is_symlink(at, error)) return false;
        const fs::path next = fs::read_symlink(at, error);
        if (error) return false;
        at = next.is_absolute() ? next : at.parent_path() / next;
    }
    return false;
}

}  // namespace

OutputTarget classifyOutput(const std::string& path, std::string& reason) {
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT) return OutputTarget::Absent;
        reason = std::strerror(errno);
        return OutputTarget::Refused;
    }
    if (S_ISREG(link.st_mode)) return OutputTarget::RegularFile;
    struct stat reached = link;
    if (S_ISLNK(link.st_mode) && stat(path.c_str(), &reached) != 0) {
        reason = "a symbolic link that leads nowhere";
        return OutputTarget::Refused;
    }
    const mode_t mode = reached.st_mode;
    if (S_ISFIFO(mode) || S_ISCHR(mode)) {
        reason = S_ISFIFO(mode) ? "a FIFO" : "a character device";
        return OutputTarget::Stream;
    }
    if (S_ISREG(mode) && leadsThroughOwnDescriptor(path)) {
        reason = "a descriptor of this process";
        return OutputTarget::Stream;
    }
    if (S_ISREG(mode)) reason = "a symbolic link to a regular file (name the file itself)";
    else if (S_ISDIR(mode)) reason = "a directory";
    else if (S_ISBLK(mode)) reason = "a block device";
    else reason = "not a regular file";
    return OutputTarget::Refused;
}

std::string directoryOf(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

StagedOutput::StagedOutput(std::string finalPath, Streams streams) : finalPath_(std::move(finalPath)) {
    const std::filesystem::path target(finalPath_);
    if (target.filename().empty()) throw CommandFailure("'" + finalPath_ + "' names a directory, not a file");
    std::string reason;
    switch (classifyOutput(finalPath_, reason)) {
        case OutputTarget::Absent:
        case OutputTarget::RegularFile:
            break;
        case OutputTarget::Stream:
            if (streams == Streams::WrittenInPlace) return;
            throw CommandFailure("cannot write " + finalPath_ + ": it is " + reason +
                                 ", and this output must be a regular file");
        case OutputTarget::Refused:
            throw CommandFailure("cannot write " + finalPath_ + ": it is " + reason + "; it was not replaced");
    }
    // Hidden, and marked as partial, beside the final file: the rename stays
    // within one file system. mkstemps picks a random name and creates it
    // exclusively, so no file or link already there is ever opened.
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
    if (!committed_ && !temporaryPath_.empty()) std::remove(temporaryPath_.c_str());
}

bool StagedOutput::isStandardOutput() const {
    struct stat output {};
    struct stat standard {};
    return inPlace() && stat(finalPath_.c_str(), &output) == 0 && fstat(STDOUT_FILENO, &standard) == 0 &&
           output.st_dev == standard.st_dev && output.st_ino == standard.st_ino;
}

void StagedOutput::commit() {
    if (!temporaryPath_.empty()) {
        // What lies at the final path now is what the rename replaces.
        std::string reason;
        const OutputTarget now = classifyOutput(finalPath_, reason);
        if (now != OutputTarget::Absent && now != OutputTarget::RegularFile) {
            throw CommandFailure("cannot write " + finalPath_ + ": it became " + reason +
                                 " while the output was written; it was not replaced");
        }
        if (std::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) {
            throw CommandFailure("cannot write " + finalPath_ + ": " + std::strerror(errno));
        }
    }
    committed_ = true;
}

}  // namespace vantrel::cli
