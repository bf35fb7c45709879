#pragma once
// Writes metric families in the text exposition format 0.0.4 that scrapers read: per family a
// "# HELP" and a "# TYPE" line, then its samples, one per line, each family's samples together.
// Label values are escaped as the format says (backslash, double quote, line feed) and kept to
// valid UTF-8 (a stray byte becomes U+FFFD); HELP texts have backslash and line feed escaped.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "metrics/duration_histogram.hpp"

namespace kl {

inline constexpr std::string_view expositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct MetricLabel {
    std::string_view name;
    std::string_view value;
};
using MetricLabels = std::span<const MetricLabel>;

class ExpositionWriter {
public:
    explicit ExpositionWriter(std::string& out) : out_(out) {}

    // `type` is "counter", "gauge" or "histogram".
    void family(std::string_view name, std::string_view type, std::string_view help);

    void sample(std::string_view name, MetricLabels labels, std::uint64_t value);
    void sample(std::string_view name, std::initializer_list<MetricLabel> labels, std::uint64_t value) {
        sample(name, MetricLabels(labels.begin(), labels.size()), value);
    }
    // The buckets (with `le`), _sum and _count of one histogram series.
    void histogram(std::string_view name, MetricLabels labels, const DurationHistogram::Snapshot& h);

private:
    void series(std::string_view name, std::string_view suffix, MetricLabels labels, const MetricLabel* extra);

    std::string& out_;
};

// A label value as the format writes it between its quotes.
std::string escapeLabelValue(std::string_view value);

}  // namespace kl
