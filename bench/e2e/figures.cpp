/*
 * Formats measured values as short text for a report and computes medians. The time, scaled and
 * KiB formatters pick a unit by magnitude, so negative values scale like positive ones, and share
 * one rounding helper.
 */
#include "figures.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kl::bench {

namespace {

// Three significant digits without a trailing exponent.
std::string threeDigits(double value) {
    // Fewer decimals as the value grows: 3.14159 gives "3.14", 31.4159 gives "31.4" and 314.159
    // gives "314".
    const double magnitude = std::fabs(value);
    if (magnitude >= 100) return fmt::format("{:.0f}", value);
    if (magnitude >= 10) return fmt::format("{:.1f}", value);
    return fmt::format("{:.2f}", value);
}

}  // namespace

// 1500 gives "1.50 us"; a value below 1000 stays in nanoseconds.
std::string formatNanos(double nanos) {
    const double magnitude = std::fabs(nanos);
    if (magnitude >= 1e9) return threeDigits(nanos / 1e9) + " s";
    if (magnitude >= 1e6) return threeDigits(nanos / 1e6) + " ms";
    if (magnitude >= 1e3) return threeDigits(nanos / 1e3) + " us";
    return threeDigits(nanos) + " ns";
}

std::string formatMicros(double micros) { return formatNanos(micros * 1e3); }

std::string formatCount(double value) {
    const std::string digits = fmt::format("{:.0f}", std::fabs(value));
    std::string out = value <= -0.5 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits remains: 1234567 gets one before
        // index 1 and one before index 4, giving "1,234,567".
        if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::string formatScaled(double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 1e9) return threeDigits(value / 1e9) + "G";
    if (magnitude >= 1e6) return threeDigits(value / 1e6) + "M";
    if (magnitude >= 1e3) return threeDigits(value / 1e3) + "k";
    // Small whole numbers print without decimals: 42 gives "42", while 42.5 goes on to the
    // three-digit form.
    if (value == std::trunc(value)) return fmt::format("{:.0f}", value);
    return threeDigits(value);
}

std::string formatKiB(double kib) {
    if (std::fabs(kib) >= 1024) return threeDigits(kib / 1024) + " MiB";
    return threeDigits(kib) + " KiB";
}

std::string formatFixed(double value, int decimals) { return fmt::format("{:.{}f}", value, decimals); }

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: {10,
// 1, 3, 2} gives 2.5. An empty list gives 0.
double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace kl::bench
