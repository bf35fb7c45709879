/*
 * Encodes values as JSON text appended to a caller's string. Each write first passes through
 * beforeValue, which uses first_ and afterKey_ to decide whether a comma or a line break is due,
 * and then appends its own text. Strings are copied in runs, broken only at bytes that need
 * escaping or decoding. An error does not stop the writing: it is kept in status_ for the caller
 * to check at the end. Begin and end calls must pair up, and inside an object a key must precede
 * each value.
 */
#include "common/json/json_writer.hpp"

#include <charconv>
#include <cmath>

#include "common/float_text.hpp"
#include "common/json/json_escape.hpp"
#include "common/utf8.hpp"

namespace kl {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned code) {
    const char escape[6] = {'\\', 'u', hexDigits[(code >> 12) & 0xF], hexDigits[(code >> 8) & 0xF],
                            hexDigits[(code >> 4) & 0xF], hexDigits[code & 0xF]};
    out.append(escape, sizeof escape);
}

// True for the bytes that a JSON string cannot carry as they are.
bool needsAttention(unsigned char c) {
    // Bytes from 0x80 up are included because only decoding tells valid UTF-8 from stray bytes and
    // finds U+2028 and U+2029.
    return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

}  // namespace

std::size_t appendJsonStringContent(std::string& out, std::string_view text, std::size_t pos) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: appendUnicodeEscape(out, c); break;  // other controls and < > &
        }
        return 1;
    }
    const Utf8Char u = decodeUtf8(text, pos);
    if (u.length == 0) {
        appendUnicodeEscape(out, 0xFFFD);
        return 1;
    }
    if (u.codePoint == 0x2028 || u.codePoint == 0x2029) {
        appendUnicodeEscape(out, u.codePoint);
    } else {
        out.append(text.substr(pos, u.length));
    }
    return u.length;
}

void appendJsonString(std::string& out, std::string_view text) {
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    std::size_t i = 0;
    while (i < text.size()) {
        if (!needsAttention(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        out.append(text.substr(run, i - run));
        i += appendJsonStringContent(out, text, i);
        run = i;
    }
    out.append(text.substr(run));
    out += '"';
}

// Measures with the same escaping code that writes, so the two cannot disagree; a<b gives 1 + 6 +
// 1 = 8.
std::size_t jsonStringContentLength(std::string_view text) {
    std::size_t length = 0;
    std::string escaped;
    for (std::size_t i = 0; i < text.size();) {
        if (!needsAttention(static_cast<unsigned char>(text[i]))) {
            ++length;
            ++i;
            continue;
        }
        escaped.clear();
        i += appendJsonStringContent(escaped, text, i);
        length += escaped.size();
    }
    return length;
}

Status appendJsonNumber(std::string& out, double value) {
    if (!std::isfinite(value)) {
        return failf("json: unsupported value: {}", std::isnan(value) ? "NaN" : (value > 0 ? "+Inf" : "-Inf"));
    }
    const double magnitude = std::fabs(value);
    const ShortestDigits d = shortestDigits(value);
    // Zero is excluded because it lies below 1e-6 yet is written plainly. The lower bound is
    // inclusive for plain notation: 1e-6 is 0.000001, while 1e-7 takes an exponent.
    if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
        appendExponent(out, d, 1);
    } else {
        appendPlain(out, d);
    }
    return {};
}

void JsonWriter::fail(Error error) {
    // Later errors are dropped, so status_ keeps the first one.
    if (status_) status_ = std::unexpected(std::move(error));
}

void JsonWriter::newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth * indent_), ' ');
}

void JsonWriter::beforeValue() {
    // A value right after its key continues the same member and takes no separator; the key
    // already wrote it.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_) out_ += ',';
    // The depth test keeps a top-level value from starting with a line break.
    if (indent_ > 0 && depth_ > 0) newline(depth_);
    first_ = false;
}

void JsonWriter::key(std::string_view name) {
    beforeValue();
    appendJsonString(out_, name);
    out_ += indent_ > 0 ? ": " : ":";
    afterKey_ = true;
}

void JsonWriter::beginObject() {
    beforeValue();
    out_ += '{';
    ++depth_;
    first_ = true;
}

void JsonWriter::endObject() {
    --depth_;
    // first_ is still true when nothing was written inside, which keeps an empty object as {} on
    // one line.
    if (indent_ > 0 && !first_) newline(depth_);
    out_ += '}';
    // first_ is one flag for all levels, not a stack. The closed object is itself an item of its
    // parent, so whatever follows there needs a comma.
    first_ = false;
}

void JsonWriter::beginArray() {
    beforeValue();
    out_ += '[';
    ++depth_;
    first_ = true;
}

void JsonWriter::endArray() {
    --depth_;
    if (indent_ > 0 && !first_) newline(depth_);
    out_ += ']';
    first_ = false;
}

void JsonWriter::string(std::string_view text) {
    beforeValue();
    appendJsonString(out_, text);
}

void JsonWriter::boolean(bool value) {
    beforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::null() {
    beforeValue();
    out_ += "null";
}

void JsonWriter::integer(std::int64_t value) {
    beforeValue();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion always fits.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
    beforeValue();
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, value).ptr);
}

void JsonWriter::number(double value) {
    beforeValue();
    if (Status s = appendJsonNumber(out_, value); !s) fail(s.error());
}

void JsonWriter::raw(std::string_view json) {
    beforeValue();
    if (json.empty()) {
        out_ += "null";
        return;
    }
    if (Status s = appendCompactJson(out_, json); !s) fail(s.error());
}

void writeStringMap(JsonWriter& writer, const std::map<std::string, std::string>& map) {
    writer.beginObject();
    for (const auto& [name, value] : map) {
        writer.member(name, value);
    }
    writer.endObject();
}

}  // namespace kl
