/*
 * Installs one handler for SIGINT and SIGTERM that only sets a shared flag, and keeps the earlier
 * handlers so that the destructor can put them back.
 */
#include "common/interrupt_flag.h"

#include <csignal>

namespace vantrel::cli {

namespace {

volatile std::sig_atomic_t interrupted = 0;
struct sigaction previousInterrupt {};
struct sigaction previousTerminate {};

void raiseFlag(int) { interrupted = 1; }

}  // namespace

InterruptFlag::InterruptFlag() {
    // Cleared first, so that a signal caught under an earlier instance does not count for this
    // one.
    interrupted = 0;
    struct sigaction action {};
    action.sa_handler = raiseFlag;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
}

InterruptFlag::~InterruptFlag() {
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
}

bool InterruptFlag::raised() const { return interrupted != 0; }

}  // namespace vantrel::cli
