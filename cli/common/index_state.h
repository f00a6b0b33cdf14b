#pragma once

#include <string>

namespace vantrel::cli {

// The bookmark index beside a RAW recording, as the reader finds it.
enum class IndexState {
    Valid,    // present and matching the recording: it is used as it is
    Missing,  // not there: opening the recording builds it
    Invalid,  // there but not matching (changed, corrupted, another recording): opening rebuilds it
};

const char* indexStateText(IndexState state);

// The index file of `rawPath` (beside it, ".raw" replaced by ".vtlidx").
std::string indexPathOf(const std::string& rawPath);

// Checks the index of the recording at `rawPath` without changing anything:
// the recording is opened from a scratch directory that holds a link to it
// and a copy of its index, and the reader's verdict is read from whether it
// kept that copy. The recording must open (see openRecording).
//
// Without `full` this is the check opening makes: the index's own
// consistency, the recording's size, modification time and content
// fingerprint, and the first and last bookmark intervals decoded. With
// `full` the whole body is decoded as well and every bookmark compared with
// what the decode gives (event count, decoder state and time at its place).
IndexState checkIndex(const std::string& rawPath, bool full = false);

// How an index file looked at one moment, to tell afterwards whether the
// reader kept it, wrote it or replaced it.
class IndexSnapshot {
public:
    explicit IndexSnapshot(const std::string& indexPath);
    bool exists() const { return exists_; }
    // The same file, unchanged.
    bool sameAs(const IndexSnapshot& other) const;

private:
    bool exists_ = false;
    unsigned long long inode_ = 0;
    long long size_ = 0;
    long long modifiedNs_ = 0;
};

}  // namespace vantrel::cli
