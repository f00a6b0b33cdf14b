#pragma once

#include <cmath>
#include <cstdint>

namespace vantrel::emulator {

// A small, fast generator with the same output sequence on every platform
// and standard library, so that seeded scenes and sensor models give the
// same events everywhere.
class SeededRandom {
public:
    explicit SeededRandom(uint64_t seed) : state_(seed) {}

    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n).
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(((next() >> 32) * n) >> 32); }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // `mean` rounded up or down at random so that the mean is kept.
    uint32_t count(double mean) {
        const double whole = std::floor(mean);
        return static_cast<uint32_t>(whole) + (unit() < mean - whole ? 1 : 0);
    }
    // Standard normal (Box-Muller; one of the pair is dropped).
    double normal() {
        const double u = 1.0 - unit();  // (0, 1]
        const double v = unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    // Exponential with mean 1.
    double exponential() { return -std::log(1.0 - unit()); }

private:
    uint64_t state_;
};

}  // namespace vantrel::emulator
