#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vantrel::cli {

// Bytes this process has read so far through read calls (the kernel's
// "rchar" of /proc/self/io); 0 when that is not known.
uint64_t bytesReadByProcess();

// Runs `work` on a thread of its own while the calling thread shows, on
// `out` (no stream: nothing), a progress bar of the bytes the process reads
// meanwhile out of `expectedBytes`. For library calls that read a whole file
// and report no progress of their own (building an index, cutting a range).
// The bar appears only when the work takes more than a moment. An exception
// of `work` is thrown again here.
void runWithReadProgress(std::ostream* out, const std::string& label, uint64_t expectedBytes,
                         const std::function<void()>& work);

}  // namespace vantrel::cli
