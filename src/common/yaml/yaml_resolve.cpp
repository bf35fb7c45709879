/*
 * Decides what type and value a scalar has. An untagged plain scalar is tried against each form in
 * turn, an untagged quoted or block scalar is a string, and an explicit tag demands its own form
 * or fails. The tag lookup makes the same choices as the value lookup, and the two must stay in
 * step because duplicate keys are compared by both.
 */
#include "common/yaml/yaml_resolve.hpp"

#include <cstdlib>
#include <limits>

#include "common/text.hpp"

namespace kl::yaml {

namespace {

constexpr std::string_view kCorePrefix = "tag:yaml.org,2002:";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isOctDigit(char c) { return c >= '0' && c <= '7'; }

// Empty input is refused, so a lone sign does not pass as a number.
bool allOf(std::string_view s, bool (*pred)(char)) {
    if (s.empty()) return false;
    for (char c : s) {
        if (!pred(c)) return false;
    }
    return true;
}

std::optional<bool> boolOf(std::string_view s) {
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
    return std::nullopt;
}

// Accumulates digits of the given base; nothing on overflow of 64 bits.
std::optional<std::uint64_t> magnitude(std::string_view digits, unsigned base) {
    std::uint64_t v = 0;
    for (char c : digits) {
        // Setting bit 0x20 lowers a letter, so 'F' and 'f' both give 5 + 10 = 15. The caller must
        // have checked the digits already.
        unsigned d = isDigit(c) ? static_cast<unsigned>(c - '0') : static_cast<unsigned>((c | 0x20) - 'a' + 10);
        // The test comes before the multiplication, since unsigned arithmetic would wrap without
        // notice.
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / base) return std::nullopt;
        v = v * base + d;
    }
    return v;
}

// Tells text that is no integer at all from an integer that 64 bits cannot hold; the output is set
// only for Fits.
enum class IntForm { None, Fits, TooBig };

// Core-schema integers: [-+]?[0-9]+, 0o[0-7]+, 0x[0-9a-fA-F]+.
IntForm readInt(std::string_view s, ScalarValue& out) {
    std::optional<std::uint64_t> mag;
    bool negative = false;
    // The prefixed forms take no sign: -0x10 goes to the decimal branch and fails at the x.
    if (s.size() > 2 && s.substr(0, 2) == "0x" && allOf(s.substr(2), isHexDigit)) {
        mag = magnitude(s.substr(2), 16);
    } else if (s.size() > 2 && s.substr(0, 2) == "0o" && allOf(s.substr(2), isOctDigit)) {
        mag = magnitude(s.substr(2), 8);
    } else {
        std::string_view digits = s;
        if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
            negative = digits[0] == '-';
            digits.remove_prefix(1);
        }
        if (!allOf(digits, isDigit)) return IntForm::None;
        mag = magnitude(digits, 10);
    }
    if (!mag) return IntForm::TooBig;
    constexpr std::uint64_t kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (*mag > kInt64Max + 1) return IntForm::TooBig;
        // The smallest value, -9223372036854775808, has a magnitude no signed 64-bit integer can
        // hold, so it is not made by negation.
        out = *mag == kInt64Max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*mag);
    } else if (*mag <= kInt64Max) {
        out = static_cast<std::int64_t>(*mag);
    } else {
        // From 9223372036854775808 up to the 64-bit maximum the value is kept unsigned.
        out = *mag;
    }
    return IntForm::Fits;
}

// Core-schema floats: [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?, [-+]?.inf, .nan.
std::optional<double> readFloat(std::string_view s) {
    if (s == ".nan" || s == ".NaN" || s == ".NAN") return std::numeric_limits<double>::quiet_NaN();
    std::string_view body = s;
    bool negative = false;
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body == ".inf" || body == ".Inf" || body == ".INF") {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    std::size_t i = 0;
    auto digitsFrom = [&](std::size_t start) {
        std::size_t j = start;
        while (j < body.size() && isDigit(body[j])) ++j;
        return j - start;
    };
    const std::size_t intDigits = digitsFrom(i);
    i += intDigits;
    std::size_t fracDigits = 0;
    if (i < body.size() && body[i] == '.') {
        fracDigits = digitsFrom(i + 1);
        i += 1 + fracDigits;
        // A point needs a digit on at least one side: "1." and ".5" pass, "." does not.
        if (intDigits == 0 && fracDigits == 0) return std::nullopt;
    } else if (intDigits == 0) {
        return std::nullopt;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '-' || body[i] == '+')) ++i;
        const std::size_t expDigits = digitsFrom(i);
        if (expDigits == 0) return std::nullopt;
        i += expDigits;
    }
    // Anything left over means this is no float, as with the second point in 1.2.3.
    if (i != body.size()) return std::nullopt;
    // The form is checked above; strtod reads it (the service never changes the C locale).
    const std::string copy(s);
    // The sign is still in the copy, so strtod applies it. A value too large for a double, such as
    // 1e400, comes back as infinity.
    return std::strtod(copy.c_str(), nullptr);
}

// Decodes base64 with whitespace allowed anywhere, as block scalars break long data over lines.
// Padding is optional, but no symbol may follow it.
std::optional<std::string> decodeBase64(std::string_view s) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (isDigit(c)) return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    int symbols = 0;
    bool padding = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const int v = value(c);
        if (v < 0 || padding) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        ++symbols;
        // For "TQ==" the symbols 19 and 16 make 12 bits: the top 8 give 77, the letter M, and the
        // 4 left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // One symbol beyond a group of four carries 6 bits, too few for a byte.
    if (symbols % 4 == 1) return std::nullopt;
    return out;
}

bool isKnownTag(std::string_view tag) {
    return tag == kNullTag || tag == kBoolTag || tag == kIntTag || tag == kFloatTag || tag == kStrTag ||
           tag == kTimestampTag || tag == kBinaryTag;
}

// Shortens standard tags for messages, so the integer tag reads "!!int"; others stay as written.
std::string shortTag(std::string_view tag) {
    if (tag.starts_with(kCorePrefix)) return "!!" + std::string(tag.substr(kCorePrefix.size()));
    return std::string(tag);
}

std::string_view tagOf(const ScalarValue& v) {
    // The cases are positions in the variant, so a change in the order of its alternatives must be
    // repeated here. Both integer alternatives share one tag.
    switch (v.index()) {
    case 0: return kNullTag;
    case 1: return kBoolTag;
    case 2:
    case 3: return kIntTag;
    case 4: return kFloatTag;
    case 6: return kTimestampTag;
    case 7: return kBinaryTag;
    default: return kStrTag;
    }
}

}  // namespace

bool isNullPlain(std::string_view text) {
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

// The order decides the type. Integers go before floats because the float form accepts plain
// digits too, so 2024 is an integer, 2024.0 a float and 2024-01-02 a timestamp. What fits nothing
// is a string, so this cannot fail.
ScalarValue resolvePlain(std::string_view text) {
    if (isNullPlain(text)) return Null{};
    if (auto b = boolOf(text)) return *b;
    ScalarValue v;
    if (readInt(text, v) == IntForm::Fits) return v;
    // Decimal integers beyond 64 bits fall through to a float.
    if (auto f = readFloat(text)) return *f;
    if (auto t = parseYamlTimestamp(text)) return *t;
    return std::string(text);
}

// Applies an explicit tag, which can widen a reading: !!float 1 is the float 1, while !!int 1.5 is
// refused. The error carries no line, which resolveScalar adds.
Result<ScalarValue> resolveTagged(std::string_view tag, std::string_view text) {
    auto refuse = [&] { return failf("cannot read {} as {}", quote(text), shortTag(tag)); };
    if (tag == kNullTag) {
        if (isNullPlain(text)) return Null{};
        return refuse();
    }
    if (tag == kBoolTag) {
        if (auto b = boolOf(text)) return *b;
        return refuse();
    }
    if (tag == kIntTag) {
        ScalarValue v;
        if (readInt(text, v) == IntForm::Fits) return v;
        return refuse();
    }
    if (tag == kFloatTag) {
        if (auto f = readFloat(text)) return *f;
        return refuse();
    }
    if (tag == kTimestampTag) {
        if (auto t = parseYamlTimestamp(text)) return *t;
        if (auto t = parseRfc3339(text)) return *t;
        return refuse();
    }
    if (tag == kBinaryTag) {
        if (auto bytes = decodeBase64(text)) return Binary{std::move(*bytes)};
        return refuse();
    }
    // The string tag, the non-specific "!" and unknown tags all keep the text as it is.
    return std::string(text);
}

// The view may point into the node's own tag, so it must not outlive the node. Unknown tags count
// as strings, matching what resolveTagged returns for them.
std::string_view resolvedTag(const Node& scalar) {
    const Node& n = deref(scalar);
    if (!n.tag.empty()) return isKnownTag(n.tag) ? std::string_view(n.tag) : kStrTag;
    if (n.style != ScalarStyle::Plain) return kStrTag;
    return tagOf(resolvePlain(n.text));
}

Result<ScalarValue> resolveScalar(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) {
        return fail(Error(fmt::format("yaml: line {}: a {} is not a scalar", n.line,
                                      n.kind == NodeKind::Mapping ? "mapping" : "sequence")));
    }
    if (n.tag.empty() && n.style == ScalarStyle::Plain) return resolvePlain(n.text);
    // Quotes or block style rule out every other type: "12" in quotes stays text.
    if (n.tag.empty()) return std::string(n.text);
    auto v = resolveTagged(n.tag, n.text);
    if (!v) return fail(Error(fmt::format("yaml: line {}: {}", n.line, v.error().message())));
    return v;
}

// Goes by the resolved value, so ~ and an empty plain scalar are null but a quoted "null" is not.
// A scalar that fails to resolve is not null either, which leaves its error to the reader that
// runs next.
bool isNull(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) return false;
    auto v = resolveScalar(n);
    return v && std::holds_alternative<Null>(*v);
}

}  // namespace kl::yaml
