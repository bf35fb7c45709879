#include "admin/log_tail.hpp"

namespace kl {

int tailCount(std::string_view query) {
    std::string_view digits = query;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return defaultTailCount;
    // Accumulate with saturation, so that a count with any number of digits still reads as
    // "above the cap" rather than overflowing.
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return defaultTailCount;
        if (value <= maxTailCount) value = value * 10 + (c - '0');
    }
    if (negative || value < 1) return defaultTailCount;
    return value > maxTailCount ? maxTailCount : static_cast<int>(value);
}

}  // namespace kl
