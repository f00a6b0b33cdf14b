/*
 * Tells whether a recording's bookmark index is valid, missing or invalid without touching the
 * real index file. checkIndex copies the index into a scratch directory next to a symlink to the
 * recording. It then opens the recording through the link and compares snapshots of the copy taken
 * before and after. A snapshot holds existence, inode, size and nanosecond modification time, so a
 * rewrite by the reader shows as a difference. ScratchDirectory removes the copy and the link on
 * every exit path, throws included.
 */
#include "common/index_state.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "app/command_failure.h"
#include "common/recording_input.h"
#include "vantrel/driver/file_reader/raw_file_reader.h"

namespace vantrel::cli {

namespace fs = std::filesystem;

namespace {

// A private directory removed with everything in it when it goes.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "vantrel-index-check-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, which is why pattern is a mutable string that then
        // becomes the path.
        if (!mkdtemp(pattern.data())) throw CommandFailure("cannot create a scratch directory in " + fs::temp_directory_path().string());
        path_ = pattern;
    }
    ~ScratchDirectory() {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing; a failed removal is left as
        // it is.
        fs::remove_all(path_, error);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

const char* indexStateText(IndexState state) {
    switch (state) {
    case IndexState::Valid:
        return "valid";
    case IndexState::Missing:
        return "missing";
    case IndexState::Invalid:
        break;
    }
    return "invalid";
}

std::string indexPathOf(const std::string& rawPath) { return RawFileReader::indexPathFor(rawPath); }

IndexSnapshot::IndexSnapshot(const std::string& indexPath) {
    struct stat status {};
    // A failed stat leaves exists_ false and the other fields untouched, so two snapshots of
    // missing files compare equal.
    if (stat(indexPath.c_str(), &status) != 0) return;
    exists_ = true;
    inode_ = status.st_ino;
    size_ = status.st_size;
    // For example, 12 s and 5 ns give 12000000005.
    modifiedNs_ = static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + status.st_mtim.tv_nsec;
}

bool IndexSnapshot::sameAs(const IndexSnapshot& other) const {
    return exists_ == other.exists_ && inode_ == other.inode_ && size_ == other.size_ &&
           modifiedNs_ == other.modifiedNs_;
}

IndexState checkIndex(const std::string& rawPath, bool full) {
    const std::string indexPath = indexPathOf(rawPath);
    // Missing is decided from the real index path, before any scratch work.
    if (!IndexSnapshot(indexPath).exists()) return IndexState::Missing;

    ScratchDirectory scratch;
    const fs::path rawLink = scratch.path() / "recording.raw";
    // Both files live in the scratch directory, which is removed afterwards, so the check works on
    // these and not on the user's files.
    const fs::path indexCopy = scratch.path() / "recording.vtlidx";
    std::error_code error;
    // The target is absolute because the link lives in another directory, where a relative path
    // would resolve differently.
    fs::create_symlink(fs::absolute(rawPath), rawLink, error);
    if (!error) fs::copy_file(indexPath, indexCopy, error);
    if (error) throw CommandFailure("cannot check " + indexPath + ": " + error.message());

    const IndexSnapshot before(indexCopy.string());
    // Opening alone may rewrite an index that does not match; the full check goes further and asks
    // for the event count.
    const std::unique_ptr<EvFileReader> reader = openRecording(rawLink.string());
    if (full) {
        // Asking for the count checks every bookmark against the body; the
        // reader rewrites the index when one does not match.
        uint64_t events = 0;
        reader->getEventCount(events);
    }
    // Only an untouched copy counts as valid: the same size with a newer modification time reads
    // as invalid.
    return IndexSnapshot(indexCopy.string()).sameAs(before) ? IndexState::Valid : IndexState::Invalid;
}

}  // namespace vantrel::cli
