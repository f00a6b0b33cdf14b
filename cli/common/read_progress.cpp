/*
 * Runs work on its own thread and turns the growth of the process's read-byte counter into a
 * progress bar on the calling thread.
 */
#include "common/read_progress.h"

#include <chrono>
#include <fstream>
#include <future>
#include <optional>

#include "common/progress_bar.h"

namespace vantrel::cli {

namespace {

// Quick work shows no bar at all.
constexpr std::chrono::milliseconds kQuietStart{300};
constexpr std::chrono::milliseconds kRedrawPeriod{100};

}  // namespace

uint64_t bytesReadByProcess() {
    std::ifstream io("/proc/self/io");
    std::string key;
    uint64_t value = 0;
    // Each line of /proc/self/io is a key and a number, so reading in pairs walks the lines until
    // rchar.
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return 0;
}

void runWithReadProgress(std::ostream* out, const std::string& label, uint64_t expectedBytes,
                         const std::function<void()>& work) {
    if (!out) {
        work();
        return;
    }
    const uint64_t before = bytesReadByProcess();
    std::future<void> done = std::async(std::launch::async, work);
    // The bar is made only if the work is still running after the quiet start.
    if (done.wait_for(kQuietStart) != std::future_status::ready) {
        ProgressBar bar(out, label, expectedBytes);
        while (done.wait_for(kRedrawPeriod) != std::future_status::ready) bar.update(bytesReadByProcess() - before);
        bar.finish();
    }
    done.get();
}

}  // namespace vantrel::cli
