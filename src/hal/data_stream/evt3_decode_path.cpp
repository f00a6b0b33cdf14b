/*
 * Chooses which block decoder newly built EVT3 decoders use. Supported paths are found once: a
 * path counts only if a block decoder exists for it and the processor has every feature it needs.
 * They are listed slowest to fastest, so the last one is the best. The atomic chosen can override
 * that choice until it is reset.
 */
#include "hal/data_stream/evt3_decode_path.h"

#include <algorithm>
#include <atomic>

#include "hal/data_stream/evt3_word_blocks.h"

namespace vantrel::evt3_detail {

namespace {

// On a build that is not x86-64 GCC or Clang, only Portable reports as runnable.
bool processorRuns(DecodePath path) {
    switch (path) {
    case DecodePath::Portable:
        return true;
    case DecodePath::Sse42:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        // A path with no block decoder is excluded even when the processor has the features.
        return blockDecoderFor(path) != nullptr && __builtin_cpu_supports("sse4.2") &&
               __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    case DecodePath::Avx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        return blockDecoderFor(path) != nullptr && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    case DecodePath::Avx512:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        return blockDecoderFor(path) != nullptr && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("popcnt");
#else
        return false;
#endif
    }
    return false;
}

// Relaxed order is enough here because no other data is published along with this value.
std::atomic<int> chosen{-1};  // a DecodePath, or -1 for the best

}  // namespace

BlockDecoder blockDecoderFor(DecodePath path) {
    switch (path) {
    case DecodePath::Portable:
        // Null means no block decoder, so a decoder on this path decodes word by word.
        return nullptr;
    case DecodePath::Sse42:
        return sse42BlockDecoder();
    case DecodePath::Avx2:
        return avx2BlockDecoder();
    case DecodePath::Avx512:
        return avx512BlockDecoder();
    }
    return nullptr;
}

const char* decodePathName(DecodePath path) {
    switch (path) {
    case DecodePath::Portable:
        return "portable";
    case DecodePath::Sse42:
        return "sse4.2";
    case DecodePath::Avx2:
        return "avx2";
    case DecodePath::Avx512:
        return "avx512";
    }
    return "unknown";
}

const std::vector<DecodePath>& supportedDecodePaths() {
    // Probed on the first call only; later calls return the same list.
    static const std::vector<DecodePath> paths = [] {
        std::vector<DecodePath> found;
        for (DecodePath path : {DecodePath::Portable, DecodePath::Sse42, DecodePath::Avx2, DecodePath::Avx512}) {
            if (processorRuns(path)) found.push_back(path);
        }
        return found;
    }();
    return paths;
}

DecodePath bestDecodePath() {
    // Never empty, because Portable is always added first, so back() is always valid.
    return supportedDecodePaths().back();
}

DecodePath decodePathForNewDecoders() {
    const int path = chosen.load(std::memory_order_relaxed);
    return path < 0 ? bestDecodePath() : static_cast<DecodePath>(path);
}

bool chooseDecodePath(DecodePath path) {
    const auto& paths = supportedDecodePaths();
    // A path missing from the supported list is refused, and the current choice is kept.
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) return false;
    chosen.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

void resetDecodePath() {
    chosen.store(-1, std::memory_order_relaxed);
}

}  // namespace vantrel::evt3_detail
