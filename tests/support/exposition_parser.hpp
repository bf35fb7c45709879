/*
 * Turns exposition text into families of samples, or into an error text for the first broken rule
 * it meets. parseExposition walks the lines: HELP and TYPE lines describe a family, and the other
 * lines go through parseSample, which moves a LineReader along the line. familyOf files a sample
 * by the types seen so far, so a histogram's TYPE has to come before its samples. Histograms are
 * checked last, when all their samples are there.
 */
#pragma once
// A strict reader of the text exposition format 0.0.4, for tests: it refuses what a scraper
// might let pass. Every line ends with a line feed; "# HELP" and "# TYPE" at most once per family
// and before its samples; the samples of a family together; names and label names of the
// format's alphabet; label values with only \\ \" \n escapes and in valid UTF-8; no series
// twice; values that parse as numbers; counters not negative; and each histogram series with
// `le` buckets in increasing order, cumulative counts that never fall, a +Inf bucket equal to
// its _count, and a _sum.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <expected>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"

namespace kl::test {

using ExpositionLabels = std::map<std::string, std::string>;

// The name is kept as written, so a histogram's samples keep their _bucket, _sum or _count ending.
// Labels sit in a sorted map, so their order in the text does not matter when two sets are
// compared.
struct ExpositionSample {
    std::string name;
    ExpositionLabels labels;
    double value = 0;
};

// A family without a TYPE line stays "untyped".
struct ExpositionFamily {
    std::string help;
    std::string type = "untyped";
    std::vector<ExpositionSample> samples;
};

struct Exposition {
    std::map<std::string, ExpositionFamily> families;
    std::vector<std::string> order;  // family names as they came

    // The value of the sample `name` with exactly `labels`; NaN when there is none.
    double value(const std::string& name, const ExpositionLabels& labels = {}) const {
        // Searches by the sample's full name, so a histogram's count is found as "x_count" and not
        // under its family name "x". A sample whose value is written as NaN gives the same result
        // as a missing one.
        for (const auto& [familyName, family] : families) {
            for (const ExpositionSample& s : family.samples) {
                if (s.name == name && s.labels == labels) return s.value;
            }
        }
        return std::nan("");
    }
};

namespace exposition_detail {

inline bool isNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == ':'; }
inline bool isNameChar(char c) { return isNameStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

inline bool validMetricName(std::string_view name) {
    return !name.empty() && isNameStart(name[0]) && std::all_of(name.begin(), name.end(), isNameChar);
}

// Unlike metric names, label names may not hold a colon, and a leading double underscore is
// refused: "_a" passes, "__a" does not.
inline bool validLabelName(std::string_view name) {
    if (name.empty() || name.starts_with("__")) return false;
    if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

inline bool validUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Char ch = decodeUtf8(text, pos);
        // A length of zero marks a bad sequence. It has to be caught before the addition, or the
        // loop would never move on.
        if (ch.length == 0) return false;
        pos += ch.length;
    }
    return true;
}

// The three special spellings are matched exactly first, because strtod accepts more than the
// format does. What is left may not contain x or n in either case, which shuts out hexadecimal
// numbers and other spellings of infinity and NaN: "1e3" gives 1000, "0x10" and "nan" are errors.
inline std::expected<double, std::string> parseValue(std::string_view text) {
    if (text == "+Inf") return HUGE_VAL;
    if (text == "-Inf") return -HUGE_VAL;
    if (text == "NaN") return std::nan("");
    if (text.empty()) return std::unexpected("empty value");
    // strtod needs a terminating null, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size() || copy == "inf" || copy.find_first_of("xXnN") != std::string::npos) {
        return std::unexpected("value is not a number: " + copy);
    }
    return v;
}

// The family a sample name belongs to, given the families declared so far.
inline std::string familyOf(const std::string& sample, const std::map<std::string, ExpositionFamily>& families) {
    // Only a family already declared as a histogram claims these endings. With histogram "x"
    // declared, "x_sum" belongs to "x"; a counter "jobs_count" without a histogram "jobs" is a
    // family of its own.
    for (std::string_view suffix : {"_bucket", "_sum", "_count"}) {
        if (!sample.ends_with(suffix)) continue;
        const std::string base = sample.substr(0, sample.size() - suffix.size());
        auto it = families.find(base);
        if (it != families.end() && it->second.type == "histogram") return base;
    }
    return sample;
}

// A cursor over one line, shared by the steps of parseSample. peek does not check the range, so
// atEnd has to be asked first.
struct LineReader {
    std::string_view line;
    std::size_t pos = 0;

    bool atEnd() const { return pos >= line.size(); }
    char peek() const { return line[pos]; }

    // Takes the longest run of allowed characters, which may be empty. It does not judge the first
    // character: "9a" is read whole and then refused by validMetricName or validLabelName.
    std::string name(bool metric) {
        const std::size_t start = pos;
        while (!atEnd() && (metric ? isNameChar(peek()) : (std::isalnum(static_cast<unsigned char>(peek())) || peek() == '_'))) {
            ++pos;
        }
        return std::string(line.substr(start, pos - start));
    }

    // Expects pos on the opening quote and leaves it just behind the closing one. Escapes are
    // decoded on the way, so an escaped quote does not end the value.
    std::expected<std::string, std::string> quoted() {
        if (atEnd() || peek() != '"') return std::unexpected("label value does not start with a quote");
        ++pos;
        std::string value;
        while (!atEnd() && peek() != '"') {
            if (peek() == '\\') {
                ++pos;
                if (atEnd()) return std::unexpected("escape at the end of the line");
                const char c = peek();
                if (c == '\\') value += '\\';
                else if (c == '"') value += '"';
                else if (c == 'n') value += '\n';
                else return std::unexpected(std::string("unknown escape \\") + c);
            } else {
                value += peek();
            }
            ++pos;
        }
        if (atEnd()) return std::unexpected("unterminated label value");
        ++pos;
        // Checked on the finished value, since the loop adds single bytes and a character may span
        // several.
        if (!validUtf8(value)) return std::unexpected("label value is not valid UTF-8");
        return value;
    }
};

// Reads a name, an optional label set, one blank, the value and an optional time stamp, as in
// hits{code="200"} 5.
inline std::expected<ExpositionSample, std::string> parseSample(std::string_view line) {
    LineReader r{line};
    ExpositionSample sample;
    sample.name = r.name(true);
    if (!validMetricName(sample.name)) return std::unexpected("bad metric name");
    if (!r.atEnd() && r.peek() == '{') {
        ++r.pos;
        while (!r.atEnd() && r.peek() != '}') {
            const std::string label = r.name(false);
            if (!validLabelName(label)) return std::unexpected("bad label name: " + label);
            if (r.atEnd() || r.peek() != '=') return std::unexpected("no = after label " + label);
            ++r.pos;
            auto value = r.quoted();
            if (!value) return std::unexpected(value.error());
            if (!sample.labels.emplace(label, std::move(*value)).second) {
                return std::unexpected("label given twice: " + label);
            }
            // A comma before the closing brace is accepted, so {a="1",} is a set of one label.
            if (!r.atEnd() && r.peek() == ',') ++r.pos;
        }
        // The loop also stops at the end of the line, so a missing brace has to be told apart
        // here.
        if (r.atEnd()) return std::unexpected("unterminated label set");
        ++r.pos;
    }
    if (r.atEnd() || r.peek() != ' ') return std::unexpected("no blank before the value");
    ++r.pos;
    // Exactly one blank has been skipped. With two, the rest starts with a blank, the value before
    // it is empty, and parseValue refuses it.
    std::string_view rest = line.substr(r.pos);
    // An optional time stamp (an integer) may follow the value.
    if (const std::size_t blank = rest.find(' '); blank != std::string_view::npos) {
        // The time stamp is checked and then dropped: "5 1700" gives the value 5.
        const std::string_view ts = rest.substr(blank + 1);
        if (ts.empty() || !std::all_of(ts.begin(), ts.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == '-'; })) {
            return std::unexpected("bad time stamp");
        }
        rest = rest.substr(0, blank);
    }
    auto value = parseValue(rest);
    if (!value) return std::unexpected(value.error());
    sample.value = *value;
    return sample;
}

// The map hands out labels in sorted order, so the same labels written in another order give the
// same key. The control characters keep the parts from running together: ab="c" and a="bc" differ.
inline std::string seriesKey(const ExpositionSample& s) {
    std::string key = s.name;
    for (const auto& [k, v] : s.labels) key += "\x01" + k + "\x02" + v;
    return key;
}

// Collects the whole family first and judges it afterwards, so _sum and _count may stand before or
// after the buckets.
inline std::expected<void, std::string> checkHistogram(const std::string& name, const ExpositionFamily& family) {
    // Group the samples by their labels without `le`.
    struct Series {
        std::vector<std::pair<double, double>> buckets;  // le, count
        bool hasSum = false;
        // Negative means no _count was seen; a _count below zero is refused by the same test.
        double count = -1;
    };
    std::map<ExpositionLabels, Series> series;
    for (const ExpositionSample& s : family.samples) {
        ExpositionLabels base = s.labels;
        if (s.name == name + "_bucket") {
            auto le = base.find("le");
            if (le == base.end()) return std::unexpected(name + ": bucket without le");
            auto bound = parseValue(le->second);
            if (!bound) return std::unexpected(name + ": le " + bound.error());
            // Without `le`, the buckets get the same key as their _sum and _count:
            // x_bucket{job="a",le="1"} joins x_sum{job="a"}.
            base.erase(le);
            series[base].buckets.emplace_back(*bound, s.value);
        } else if (s.name == name + "_sum") {
            series[base].hasSum = true;
        } else if (s.name == name + "_count") {
            series[base].count = s.value;
        } else {
            return std::unexpected(name + ": sample " + s.name + " does not belong to a histogram");
        }
    }
    for (const auto& [labels, s] : series) {
        if (s.buckets.empty() || !s.hasSum || s.count < 0) return std::unexpected(name + ": incomplete series");
        for (std::size_t i = 1; i < s.buckets.size(); ++i) {
            // Buckets are compared in the order of the text, not sorted first. The negated form
            // refuses a NaN bound as well as an equal or smaller one.
            if (!(s.buckets[i].first > s.buckets[i - 1].first)) return std::unexpected(name + ": le not increasing");
            if (s.buckets[i].second < s.buckets[i - 1].second) return std::unexpected(name + ": bucket counts fall");
        }
        // Bounds rise strictly by now, so +Inf can only be in the last place. With counts 2 at le
        // 1 and 5 at +Inf, _count has to be 5.
        if (!std::isinf(s.buckets.back().first)) return std::unexpected(name + ": no +Inf bucket");
        if (s.buckets.back().second != s.count) return std::unexpected(name + ": +Inf bucket differs from _count");
    }
    return {};
}

}  // namespace exposition_detail

inline std::expected<Exposition, std::string> parseExposition(std::string_view text) {
    using namespace exposition_detail;
    Exposition out;
    // This also guarantees that the search for a line feed in the loop below always finds one.
    // Empty text passes and gives no families.
    if (!text.empty() && !text.ends_with('\n')) return std::unexpected("the last line has no line feed");
    std::set<std::string> closed;  // families whose samples are over
    std::set<std::string> seen;    // series keys
    std::set<std::string> helped;
    std::set<std::string> typed;
    std::string current;
    // Makes `family` the current one and closes the one before it. A closed family cannot come
    // back: lines of a, b and a again fail at the third.
    auto enter = [&](const std::string& family) -> std::expected<void, std::string> {
        if (family == current) return {};
        if (closed.contains(family)) return std::unexpected("family " + family + " appears in two places");
        if (!current.empty()) closed.insert(current);
        current = family;
        // Has to run before the next line, which creates the entry; afterwards the family would
        // look known and be left out of the order.
        if (!out.families.contains(family)) out.order.push_back(family);
        out.families[family];
        return {};
    };
    std::size_t lineNo = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        auto at = [&](const std::string& why) { return std::unexpected("line " + std::to_string(lineNo) + ": " + why); };
        if (line.empty()) continue;
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
            const bool help = line[2] == 'H';
            // Both prefixes are seven characters long, so one offset serves HELP and TYPE.
            const std::string_view rest = line.substr(7);
            const std::size_t blank = rest.find(' ');
            if (blank == std::string_view::npos) return at("no text after the name");
            const std::string name(rest.substr(0, blank));
            const std::string_view body = rest.substr(blank + 1);
            if (!validMetricName(name)) return at("bad family name " + name);
            if (auto entered = enter(name); !entered) return at(entered.error());
            ExpositionFamily& family = out.families[name];
            if (help) {
                if (!helped.insert(name).second) return at("second HELP for " + name);
                for (std::size_t i = 0; i < body.size(); ++i) {
                    // HELP text knows only the escapes for a backslash and a line feed; an escaped
                    // quote is an error here, unlike in label values.
                    if (body[i] == '\\' && (i + 1 == body.size() || (body[i + 1] != '\\' && body[i + 1] != 'n'))) {
                        return at("bad escape in HELP");
                    }
                    // Steps over the escaped character, so the second backslash of a pair is not
                    // taken for the start of a new escape.
                    if (body[i] == '\\') ++i;
                }
                // Stored as written, with the escapes still in it.
                family.help = std::string(body);
            } else {
                if (!typed.insert(name).second) return at("second TYPE for " + name);
                // The type decides how familyOf files samples and which checks apply, so it may
                // not change once samples are in.
                if (!family.samples.empty()) return at("TYPE after samples of " + name);
                static const std::set<std::string_view> types{"counter", "gauge", "histogram", "summary", "untyped"};
                if (!types.contains(body)) return at("unknown type " + std::string(body));
                family.type = std::string(body);
            }
            continue;
        }
        // Other comments are skipped and do not end the current family.
        if (line.starts_with('#')) continue;
        auto sample = parseSample(line);
        if (!sample) return at(sample.error());
        const std::string family = familyOf(sample->name, out.families);
        if (auto entered = enter(family); !entered) return at(entered.error());
        // The time stamp is not part of the key, so the same series at two times counts as given
        // twice.
        if (!seen.insert(seriesKey(*sample)).second) return at("series given twice: " + sample->name);
        ExpositionFamily& f = out.families[family];
        // Written as a negated comparison so that NaN is refused too.
        if (f.type == "counter" && !(sample->value >= 0)) return at("negative counter " + sample->name);
        f.samples.push_back(std::move(*sample));
    }
    // Only now is each histogram complete. These errors name the family but carry no line number.
    for (const auto& [name, family] : out.families) {
        if (family.type != "histogram") continue;
        if (auto checked = checkHistogram(name, family); !checked) return std::unexpected(checked.error());
    }
    return out;
}

}  // namespace kl::test
