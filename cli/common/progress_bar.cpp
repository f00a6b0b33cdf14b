/*
 * Draws a labelled percentage bar through a TerminalLine and redraws it only when the whole
 * percentage moves.
 */
#include "common/progress_bar.h"

#include <cstdio>
#include <utility>

namespace vantrel::cli {

ProgressBar::ProgressBar(std::ostream* out, std::string label, uint64_t total)
    : line_(out), label_(std::move(label)), total_(total) {
    // Shows 0% at once, so the bar is there before the first update.
    update(0);
}

void ProgressBar::update(uint64_t done) {
    if (!line_.enabled()) return;
    // A zero total counts as finished. Otherwise the value is truncated: 449 of 1000 gives 44.
    const int percent =
        total_ == 0 || done >= total_ ? 100 : static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total_));
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    line_.draw(render(label_, percent));
}

void ProgressBar::finish() {
    update(total_);
    line_.end();
}

std::string ProgressBar::render(const std::string& label, int percent) {
    // Integer division: 45% fills 45*30/100 = 13 cells and leaves 17 dots.
    const int filled = percent * kBarWidth / 100;
    char share[8];
    // Width 4 right-aligns the number, so " 45%" and "100%" keep the line at one length.
    std::snprintf(share, sizeof share, "%4d%%", percent);
    return label + " [" + std::string(static_cast<size_t>(filled), '#') +
           std::string(static_cast<size_t>(kBarWidth - filled), '.') + "]" + share;
}

}  // namespace vantrel::cli
