#include "versions/versions_quick_read.hpp"

#include <utility>
#include <variant>

#include "common/timestamp.hpp"
#include "common/yaml_resolve.hpp"

namespace kl {

namespace {

constexpr auto npos = std::string_view::npos;

// A line with content: its indentation and the text after it.
struct Line {
    std::size_t indent = 0;
    std::string_view body;
};

// The lines of the text with content; blank lines and comment lines are skipped.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}

    std::optional<Line> next() {
        while (!rest_.empty()) {
            const auto end = rest_.find('\n');
            const std::string_view line = rest_.substr(0, end);
            rest_ = end == npos ? std::string_view() : rest_.substr(end + 1);
            const auto start = line.find_first_not_of(' ');
            if (start == npos || line[start] == '#') continue;
            return Line{start, line.substr(start)};
        }
        return std::nullopt;
    }

private:
    std::string_view rest_;
};

// Line feeds and printable ASCII only: no tabs, no carriage returns, nothing to decode.
bool printableAscii(std::string_view text) {
    for (const char c : text) {
        if ((c < 0x20 || c > 0x7E) && c != '\n') return false;
    }
    return true;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isKeyChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Characters of the plain values taken here (versions, times, digests, sources). A colon is
// safe inside such a value since no blank ever follows it there.
bool isPlainChar(char c) {
    return isAlnum(c) || c == '.' || c == '-' || c == '+' || c == '_' || c == ':' || c == '/';
}

// One scalar value as written after "key:". Quoted values are always text.
struct Scalar {
    std::string_view text;
    bool plain = true;

    bool isNull() const { return plain && yaml::isNullPlain(text); }
    bool isEmpty() const { return plain && text.empty(); }
    // The text a text field takes: the literal text, or nothing for null.
    std::string_view asText() const { return isNull() ? std::string_view() : text; }
};

// Nothing, or blanks optionally followed by a comment (a comment needs a blank before it).
bool onlyCommentAfter(std::string_view rest) {
    const auto start = rest.find_first_not_of(' ');
    return start == npos || (start > 0 && rest[start] == '#');
}

// The value after "key:", `rest` starting right after the colon. No value at all is the
// empty plain scalar, which is null.
std::optional<Scalar> valueAfterColon(std::string_view rest) {
    if (!rest.empty() && rest[0] != ' ') return std::nullopt;
    const auto start = rest.find_first_not_of(' ');
    if (start == npos || rest[start] == '#') return Scalar{};
    rest.remove_prefix(start);
    const char first = rest[0];
    if (first == '"' || first == '\'') {
        const auto close = rest.find(first, 1);
        if (close == npos) return std::nullopt;  // the value goes on past the line
        const std::string_view inner = rest.substr(1, close - 1);
        if (first == '"' && inner.find('\\') != npos) return std::nullopt;
        // Also refuses '' inside a single-quoted value, which is an escaped quote.
        if (!onlyCommentAfter(rest.substr(close + 1))) return std::nullopt;
        return Scalar{inner, false};
    }
    if (!isAlnum(first)) return std::nullopt;
    std::size_t end = 1;
    while (end < rest.size() && isPlainChar(rest[end])) ++end;
    // A colon at the end would open a mapping; anything but a comment after a blank would
    // make a value of several words.
    if (rest[end - 1] == ':' || !onlyCommentAfter(rest.substr(end))) return std::nullopt;
    return Scalar{rest.substr(0, end)};
}

struct KeyValue {
    std::string_view key;
    Scalar value;
};

// "key: value" with a bare word as the key.
std::optional<KeyValue> keyValue(std::string_view body) {
    std::size_t end = 0;
    while (end < body.size() && isKeyChar(body[end])) ++end;
    if (end == 0 || end == body.size() || body[end] != ':') return std::nullopt;
    auto value = valueAfterColon(body.substr(end + 1));
    if (!value) return std::nullopt;
    return KeyValue{body.substr(0, end), *value};
}

// Marks the key with `bit` as seen; false when it was seen before (a repeated key).
bool claim(unsigned& seen, unsigned bit) {
    if (seen & bit) return false;
    seen |= bit;
    return true;
}

// A YAML timestamp, or any value holding an RFC 3339 date and time; null leaves it unset.
bool readTime(const Scalar& value, std::optional<Timestamp>& out) {
    if (value.plain) {
        const yaml::ScalarValue resolved = yaml::resolvePlain(value.text);
        if (std::holds_alternative<yaml::Null>(resolved)) return true;
        if (const auto* time = std::get_if<Timestamp>(&resolved)) {
            out = *time;
            return true;
        }
    }
    auto time = parseRfc3339(value.text);
    if (!time) return false;
    out = *time;
    return true;
}

bool readEntryField(std::string_view body, VersionEntry& entry, unsigned& seen) {
    auto field = keyValue(body);
    if (!field) return false;
    if (field->key == "installed_at") return claim(seen, 1u << 0) && readTime(field->value, entry.installedAt);
    const std::pair<std::string_view, std::string*> texts[] = {{"version", &entry.version},
                                                               {"source", &entry.source},
                                                               {"sha256", &entry.sha256},
                                                               {"protocol", &entry.protocol}};
    for (unsigned i = 0; i < std::size(texts); ++i) {
        if (field->key != texts[i].first) continue;
        if (!claim(seen, 1u << (i + 1))) return false;
        texts[i].second->assign(field->value.asText());
        return true;
    }
    return false;  // an unknown key: the general reader keeps it aside
}

// The list of entries starting at `line`, each "- key: value" followed by its other keys
// lined up under the first one. Leaves `line` at the first line after the list, which the
// caller takes only at the left margin.
bool readEntries(Lines& lines, std::optional<Line>& line, std::vector<VersionEntry>& out) {
    const std::size_t column = line->indent;
    while (line && line->indent == column && line->body.starts_with('-')) {
        const std::string_view item = line->body.substr(1);
        const auto start = item.find_first_not_of(' ');
        // "-x" is no list item; a bare "-" puts the entry on the lines below.
        if (start == 0 || start == npos || item[start] == '#') return false;
        const std::size_t keyColumn = column + 1 + start;
        VersionEntry entry;
        unsigned seen = 0;
        if (!readEntryField(item.substr(start), entry, seen)) return false;
        for (line = lines.next(); line && line->indent == keyColumn; line = lines.next()) {
            if (!readEntryField(line->body, entry, seen)) return false;
        }
        out.push_back(std::move(entry));
    }
    return true;
}

}  // namespace

std::optional<VersionsDoc> quickReadVersions(std::string_view bytes) {
    if (!printableAscii(bytes)) return std::nullopt;
    Lines lines(bytes);
    std::optional<Line> line = lines.next();
    if (!line) return std::nullopt;  // no document: the general reader says what that means
    VersionsDoc doc;
    bool seenActive = false;
    bool seenVersions = false;
    while (line) {
        if (line->indent != 0) return std::nullopt;
        auto field = keyValue(line->body);
        if (!field) return std::nullopt;
        line = lines.next();
        if (field->key == "active" && !seenActive) {
            seenActive = true;
            doc.active.assign(field->value.asText());
        } else if (field->key == "versions" && !seenVersions) {
            seenVersions = true;
            // The entries follow on the next lines; without them the empty value is an empty list.
            if (!field->value.isEmpty()) return std::nullopt;
            if (line && line->body.starts_with('-') && !readEntries(lines, line, doc.versions)) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return doc;
}

}  // namespace kl
