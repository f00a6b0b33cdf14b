#pragma once

#include <string>

namespace vantrel::cli {

// An output file written under a temporary name in its target directory and
// renamed onto its final path by commit(). Until then the final path is
// untouched; an output that is not committed is removed, so a failure or an
// interruption leaves nothing half-written behind and keeps any file that
// was there before.
class StagedOutput {
public:
    // Creates the (empty) temporary file. Throws CommandFailure naming the
    // directory when it cannot be written.
    explicit StagedOutput(std::string finalPath);
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // Where to write until commit().
    const std::string& path() const { return temporaryPath_; }
    const std::string& finalPath() const { return finalPath_; }

    // Renames the temporary file onto the final path. Throws CommandFailure.
    void commit();

private:
    std::string finalPath_;
    std::string temporaryPath_;
    bool committed_ = false;
};

// The directory of `path` ("." for a bare file name).
std::string directoryOf(const std::string& path);

}  // namespace vantrel::cli
