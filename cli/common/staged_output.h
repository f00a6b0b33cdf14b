#pragma once

#include <string>

namespace vantrel::cli {

// What an output path names, as far as writing there goes.
enum class OutputTarget {
    Absent,       // nothing yet: the output is a new file
    RegularFile,  // a plain file named directly: replaced when the output is complete
    Stream,       // a FIFO or a character device, directly or through links
                  // (a terminal, /dev/null), or a link through one of the
                  // process's descriptors (/dev/stdout): written in place
    Refused,      // a directory, block device or socket, or a link leading to a
                  // plain file or nowhere: never replaced nor written through
};

// Classifies `path` (lstat, then stat for a link). `reason` receives what a
// Stream or Refused target is, for messages ("a FIFO", "a directory", ...).
OutputTarget classifyOutput(const std::string& path, std::string& reason);

// An output file written under a temporary name in its target directory and
// renamed onto its final path by commit(). Until then the final path is
// untouched; an output that is not committed is removed, so a failure or an
// interruption leaves nothing half-written behind and keeps any file that
// was there before.
//
// Only a plain file or a new name is ever replaced. A FIFO or a character
// device is written in place when the command can write a stream there, and
// refused otherwise; anything else (a link to a plain file included: the
// rename would replace the link) is refused with its reason.
class StagedOutput {
public:
    enum class Streams { Refused, WrittenInPlace };

    // Creates the (empty) temporary file, exclusively under a fresh name.
    // Throws CommandFailure naming the directory when it cannot be written,
    // or the target when it is refused.
    explicit StagedOutput(std::string finalPath, Streams streams = Streams::Refused);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Where to write until commit(): the final path itself when in place.
    const std::string& path() const { return temporaryPath_.empty() ? finalPath_ : temporaryPath_; }
    const std::string& finalPath() const { return finalPath_; }
    bool inPlace() const { return temporaryPath_.empty(); }
    // Whether the output is written in place onto this process's standard
    // output, where a summary line would land in the middle of it.
    bool isStandardOutput() const;

    // Renames the temporary file onto the final path, after checking that
    // what is there now is still a plain file or nothing. Throws CommandFailure.
    void commit();

private:
    std::string finalPath_;
    std::string temporaryPath_;  // empty when written in place
    bool committed_ = false;
};

// The directory of `path` ("." for a bare file name).
std::string directoryOf(const std::string& path);

}  // namespace vantrel::cli
