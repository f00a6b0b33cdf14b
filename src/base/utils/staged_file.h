#pragma once

#include <cstddef>
#include <string>

namespace vantrel {

// What a path names, for a writer that must never replace a file that is not
// a plain file, nor write through a link to a plain file.
enum class WriteTarget {
    Absent,       // nothing (not even a dangling link): a new file goes there
    RegularFile,  // a plain file, named directly: it may be replaced
    Stream,       // a FIFO or a character device (a terminal, /dev/null, /dev/stdout
                  // through its links): written in place, never replaced
    Refused,      // a directory, a block device, a socket, or a link that leads to
                  // a plain file or to nothing: neither replaced nor written through
};

// Classifies `path` with lstat, and, for a link, with stat of where it leads.
// `reason` (may be null) receives why a Refused target is refused.
WriteTarget classifyWriteTarget(const std::string& path, std::string* reason = nullptr);

// A file written whole beside its target and renamed onto it once complete,
// so that a reader of the target sees the old file or the new one, never a
// part, and an interrupted write leaves nothing at the target.
//
// The staged file gets a fresh unpredictable name in the target's directory
// and is created exclusively (O_EXCL | O_NOFOLLOW): no file or link that is
// already there is ever opened, so a link planted at a guessable name cannot
// redirect the write. Each instance has its own name, so threads of one
// process writing the same target never share a staged file; the last rename
// wins. The mode is that of an ordinarily created file (0666 less the umask).
//
// The rename replaces only a plain file or nothing: the target is classified
// again just before it (rename never writes through a link; it would replace
// the link, which is refused instead). A Stream target is written in place
// when the caller allows it and refused otherwise.
//
// Threads: one thread per instance; starts none.
class StagedFile {
public:
    enum class Streams { Refused, WrittenInPlace };

    // Opens the staged file (or the stream). isOpen() and failure() tell.
    explicit StagedFile(std::string target, Streams streams = Streams::Refused);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Whether the target is written in place (a Stream) rather than staged.
    bool inPlace() const { return isOpen() && stagedPath_.empty(); }
    // Why opening, writing or committing failed, for the caller's log line.
    const std::string& failure() const { return failure_; }

    // Writes all of [data, data + size); false on an error (see failure()).
    bool write(const void* data, std::size_t size);

    // Closes the file and, when staged, renames it onto the target. False,
    // with the staged file removed, when a write failed before, the close
    // fails, or the target is no longer absent or a plain file.
    bool commit();

private:
    bool fail(const std::string& what, int error);
    void discard();

    std::string target_;
    std::string stagedPath_;  // empty when the target is written in place
    int fd_ = -1;
    bool failed_ = false;
    std::string failure_;
};

}  // namespace vantrel
