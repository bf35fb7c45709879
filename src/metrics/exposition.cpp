/*
 * Builds metric text by appending to the caller's string. A family call writes the two header
 * lines; sample and histogram then add lines, each made of the name and labels from series, a
 * space, the value and a line feed. The order of calls is not checked, so the caller writes a
 * family's header before its samples and finishes one family before the next. Metric and label
 * names go out as given; only help texts and label values are escaped.
 */
#include "metrics/exposition.hpp"

#include <fmt/format.h>

#include "common/utf8.hpp"

namespace kl {

namespace {

constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";

// Double quotes stay as they are, since help text runs to the end of its line and is not quoted.
void appendHelpText(std::string& out, std::string_view help) {
    for (char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
}

void appendLabel(std::string& out, const MetricLabel& label) {
    out += label.name;
    out += "=\"";
    out += escapeLabelValue(label.value);
    out += '"';
}

}  // namespace

std::string escapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t pos = 0; pos < value.size();) {
        const Utf8Char ch = decodeUtf8(value, pos);
        // Length 0 means that no character could be read here. One byte is replaced and skipped,
        // so the loop still advances: a, 0xFF, b becomes a, U+FFFD, b.
        if (ch.length == 0) {
            out += replacementCharacter;
            ++pos;
            continue;
        }
        const char c = value[pos];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.append(value.substr(pos, ch.length));
        }
        pos += ch.length;
    }
    return out;
}

void ExpositionWriter::family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    appendHelpText(out_, help);
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
}

void ExpositionWriter::series(std::string_view name, std::string_view suffix, MetricLabels labels,
                              const MetricLabel* extra) {
    out_ += name;
    out_ += suffix;
    // Without labels the braces are left out too.
    if (labels.empty() && extra == nullptr) return;
    out_ += '{';
    bool first = true;
    for (const MetricLabel& label : labels) {
        if (!first) out_ += ',';
        first = false;
        appendLabel(out_, label);
    }
    if (extra != nullptr) {
        if (!first) out_ += ',';
        appendLabel(out_, *extra);
    }
    out_ += '}';
}

void ExpositionWriter::sample(std::string_view name, MetricLabels labels, std::uint64_t value) {
    series(name, "", labels, nullptr);
    fmt::format_to(std::back_inserter(out_), " {}\n", value);
}

void ExpositionWriter::histogram(std::string_view name, MetricLabels labels, const DurationHistogram::Snapshot& h) {
    // The snapshot's counts are already cumulative and are written as they stand. Index 16 lies
    // past the label table and becomes +Inf, whose value equals _count.
    for (std::size_t i = 0; i < DurationHistogram::bucketCount; ++i) {
        const MetricLabel le{"le", i < durationBucketLabels.size() ? durationBucketLabels[i] : "+Inf"};
        series(name, "_bucket", labels, &le);
        fmt::format_to(std::back_inserter(out_), " {}\n", h.cumulative[i]);
    }
    series(name, "_sum", labels, nullptr);
    fmt::format_to(std::back_inserter(out_), " {}\n", h.sumSeconds);
    series(name, "_count", labels, nullptr);
    fmt::format_to(std::back_inserter(out_), " {}\n", h.count);
}

}  // namespace kl
