/*
 * Writes a file by staging it: the constructor decides from what the target path is now whether to
 * open a stream directly or create a hidden temporary beside it, write appends to whatever was
 * opened, and commit closes it and renames the temporary over the target. The target is classified
 * with classifyWriteTarget before staging and again just before the rename, so anything other than
 * a regular file found there then is not replaced. The first failure's text is kept in failure_
 * and every later write or commit fails; a failing commit and the destructor unlink the temporary.
 */
#include "base/utils/staged_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <utility>

namespace vantrel {

namespace {

// Enough names to try before giving up on a directory that holds them all.
constexpr int kNameAttempts = 16;
constexpr size_t kRandomCharacters = 12;
// Room kept for the staged name's own additions under the 255-byte limit.
constexpr size_t kLongestStem = 200;

// Names the kind of a refused target for its reason text; FIFOs, character devices and regular
// files are sorted out before this is reached.
const char* kindOf(const struct stat& status) {
    if (S_ISDIR(status.st_mode)) return "a directory";
    if (S_ISBLK(status.st_mode)) return "a block device";
    if (S_ISSOCK(status.st_mode)) return "a socket";
    return "not a regular file";
}

// Twelve characters of [0-9A-Za-z] from the kernel's random source: about
// 71 bits, so the name cannot be guessed ahead of time.
std::string randomCharacters() {
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint8_t bytes[kRandomCharacters];
    size_t filled = 0;
    // Loops because getrandom may return fewer bytes than asked; EINTR retries the same call.
    while (filled < sizeof bytes) {
        const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        // getrandom does not fail once the pool is ready; a clock is a fallback
        // that O_EXCL still keeps safe.
        if (got < 0) {
            uint64_t seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (; filled < sizeof bytes; ++filled, seed = seed * 6364136223846793005ULL + 1) {
                // Each byte is the top eight bits of the seed, which is stepped once per byte.
                bytes[filled] = static_cast<uint8_t>(seed >> 56);
            }
            break;
        }
        filled += static_cast<size_t>(got);
    }
    std::string text;
    // Each byte picks one of the 62 characters by its remainder; sizeof counts the terminator,
    // hence the - 1.
    for (uint8_t byte : bytes) text += kAlphabet[byte % (sizeof kAlphabet - 1)];
    return text;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

// Sorts a path into Absent (no entry), RegularFile (a regular file named directly), Stream (a FIFO
// or character device, directly or through a link) or Refused, storing the reason when reason is
// non-null; any lstat failure but ENOENT is refused with the system's error text.
WriteTarget classifyWriteTarget(const std::string& path, std::string* reason) {
    auto refuse = [&](const std::string& why) {
        if (reason) *reason = why;
        return WriteTarget::Refused;
    };
    struct stat link {};
    if (lstat(path.c_str(), &link) != 0) {
        if (errno == ENOENT) return WriteTarget::Absent;
        return refuse(errorText(errno));
    }
    // lstat sees a link itself, so only a regular file named directly passes here.
    if (S_ISREG(link.st_mode)) return WriteTarget::RegularFile;
    struct stat reached = link;
    // Only a link is followed; for anything else reached keeps lstat's result.
    if (S_ISLNK(link.st_mode) && stat(path.c_str(), &reached) != 0) {
        return refuse("a symbolic link that leads nowhere");
    }
    if (S_ISFIFO(reached.st_mode) || S_ISCHR(reached.st_mode)) return WriteTarget::Stream;
    // The rename would replace the link, not the file it leads to.
    if (S_ISREG(reached.st_mode)) return refuse("a symbolic link to a regular file (name the file itself)");
    return refuse(kindOf(reached));
}

// On any failure nothing stays open and failed_ is set, so write and commit fail with the first
// reason.
StagedFile::StagedFile(std::string target, Streams streams) : target_(std::move(target)) {
    std::string reason;
    switch (classifyWriteTarget(target_, &reason)) {
        case WriteTarget::Absent:
        case WriteTarget::RegularFile:
            break;
        case WriteTarget::Stream: {
            if (streams == Streams::Refused) {
                fail("not a regular file, not replaced", 0);
                return;
            }
            // No O_CREAT: if the stream went away meanwhile nothing is made in
            // its place. fstat then checks what was opened.
            fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd_ < 0) {
                fail("cannot open", errno);
                return;
            }
            struct stat opened {};
            if (fstat(fd_, &opened) != 0 || !(S_ISFIFO(opened.st_mode) || S_ISCHR(opened.st_mode))) {
                close(fd_);
                fd_ = -1;
                fail("changed while it was opened", 0);
            }
            // A stream leaves stagedPath_ empty, so commit only closes it.
            return;
        }
        case WriteTarget::Refused:
            fail(reason + ", not replaced", 0);
            return;
    }

    const std::filesystem::path path(target_);
    std::string stem = path.filename().string();
    // filename() is empty for a path ending in a slash, such as "logs/".
    if (stem.empty()) {
        fail("names a directory, not a file", 0);
        return;
    }
    // With the stem cut to 200 bytes, dot, stem, dot, twelve random characters and ".tmp" come to
    // at most 218.
    stem.resize(std::min(stem.size(), kLongestStem));
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        // The leading dot hides the staged file; staging in the target's own directory keeps the
        // later rename on one file system.
        const std::string name = (path.parent_path() / ("." + stem + "." + randomCharacters() + ".tmp")).string();
        // O_EXCL with O_CREAT fails with EEXIST if the name exists, and O_NOFOLLOW refuses a link
        // there; only EEXIST leads to another try.
        fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            stagedPath_ = name;
            return;
        }
        if (errno != EEXIST) break;
    }
    // Reports the last open's errno, which after sixteen collisions is EEXIST.
    fail("cannot create a file beside it", errno);
}

// Drops what commit did not finish: an open descriptor is closed and a staged file unlinked.
StagedFile::~StagedFile() { discard(); }

// Appends the system's error text when error is non-zero, and returns false for the caller to pass
// on.
bool StagedFile::fail(const std::string& what, int error) {
    failed_ = true;
    if (failure_.empty()) failure_ = target_ + ": " + what + (error != 0 ? ": " + errorText(error) : std::string());
    return false;
}

// A second call finds fd_ at -1 and no staged path and does nothing.
void StagedFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!stagedPath_.empty()) unlink(stagedPath_.c_str());
    stagedPath_.clear();
}

bool StagedFile::write(const void* data, std::size_t size) {
    // Also fails after commit, which leaves fd_ at -1.
    if (fd_ < 0 || failed_) return fail("not open for writing", 0);
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        // A partial write advances the buffer and loops; EINTR retries.
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("write failed", errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool StagedFile::commit() {
    if (fd_ < 0 || failed_) {
        discard();
        return fail("not open for writing", 0);
    }
    const int closed = close(fd_);
    // errno is saved straight after close, before discard can change it.
    const int closeError = errno;
    fd_ = -1;
    if (closed != 0) {
        discard();
        return fail("write failed", closeError);
    }
    // A stream target is finished once closed.
    if (stagedPath_.empty()) return true;
    // Checked again: what lies at the target now is what the rename replaces.
    std::string reason;
    const WriteTarget now = classifyWriteTarget(target_, &reason);
    if (now != WriteTarget::Absent && now != WriteTarget::RegularFile) {
        discard();
        return fail((now == WriteTarget::Stream ? std::string("not a regular file") : reason) + ", not replaced", 0);
    }
    // rename replaces the target in one step, so a reader of that path sees the old file or the
    // new one, never a partial one.
    if (std::rename(stagedPath_.c_str(), target_.c_str()) != 0) {
        const int error = errno;
        discard();
        return fail("cannot rename onto it", error);
    }
    // Cleared so a later discard, as in the destructor, unlinks nothing.
    stagedPath_.clear();
    return true;
}

}  // namespace vantrel
