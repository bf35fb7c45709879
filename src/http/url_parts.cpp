/*
 * Cuts up request targets and decodes their pieces. Splitting is done on the encoded text and
 * yields views into the caller's string, which must outlive them; decoding makes new strings.
 * parseQuery combines the two, cutting out each pair before it decodes the name and value, while
 * countParameter reads a number from a single value.
 */
#include "http/url_parts.hpp"

namespace kl {

namespace {

// The -1 for any other character lets percentDecode detect a malformed escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and fails, while "%41" has
            // size 3 and gives 4 * 16 + 1 = 65, "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
    const std::size_t mark = target.find('?');
    if (mark == std::string_view::npos) return {target, {}};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

QueryParams parseQuery(std::string_view query) {
    QueryParams params;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // Since the cuts come before decoding, an escaped separator stays data: "a=1%262&b" gives
        // a = "1&2" and b = "". The same goes for ";", which drops a pair only when unescaped.
        if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
        const std::size_t eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq), true);
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!name || !value) continue;
        params.emplace_back(std::move(*name), std::move(*value));
    }
    return params;
}

std::vector<std::string_view> pathSegments(std::string_view path) {
    std::vector<std::string_view> segments;
    if (path.empty() || path.front() != '/') return segments;
    std::string_view rest = path.substr(1);
    // The part after the last slash is pushed before the loop ends, even when empty; that is where
    // the final "" of "/a/" comes from.
    for (;;) {
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return segments;
}

int countParameter(std::string_view query, int fallback, int max) {
    std::string_view digits = query;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return fallback;
    // Accumulate with saturation, so that a count with any number of digits still reads as
    // "above the cap" rather than overflowing.
    long long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return fallback;
        // Growth stops once the value passes the cap: with max 500, "99999" stays at 999. Later
        // characters are still checked, so "99999x" gives the fallback.
        if (value <= max) value = value * 10 + (c - '0');
    }
    if (negative || value < 1) return fallback;
    return value > max ? max : static_cast<int>(value);
}

}  // namespace kl
