#pragma once
// Number formatting for the bench table, and the median that every repeated figure uses.

#include <string>
#include <vector>

namespace kl::bench {

// "812 ns", "1.69 us", "37.1 ms", "1.28 s": three significant digits in the largest unit below the value.
std::string formatNanos(double nanos);
std::string formatMicros(double micros);
// Whole number with thousands separators: "18,950".
std::string formatCount(double value);
// Three significant digits with a k/M/G suffix ("215M"); a small whole number as it is ("0").
std::string formatScaled(double value);
// "8.5 MiB", "212 KiB".
std::string formatKiB(double kib);
// A ratio or percentage with two decimals: "0.97".
std::string formatFixed(double value, int decimals = 2);

// Median of the values (mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

}  // namespace kl::bench
