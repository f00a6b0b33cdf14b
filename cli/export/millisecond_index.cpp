#include "export/millisecond_index.h"

namespace vantrel::cli {

MillisecondIndex::MillisecondIndex(uint64_t rangeUs) : lastMillisecond_((rangeUs + 999) / 1000) {
    entries_.reserve(lastMillisecond_ + 1);
}

const std::vector<uint64_t>& MillisecondIndex::finish() {
    while (nextMillisecond_ <= lastMillisecond_) {
        entries_.push_back(count_);
        ++nextMillisecond_;
    }
    return entries_;
}

}  // namespace vantrel::cli
