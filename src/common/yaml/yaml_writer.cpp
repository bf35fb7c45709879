#include "common/yaml/yaml_writer.hpp"

#include <charconv>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "common/utf8.hpp"
#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {

namespace {

constexpr int kIndent = 4;
// Longer keys cannot be implicit keys; they are written after "? ".
constexpr std::size_t kMaxImplicitKey = 1024;

NodePtr scalarNode(std::string_view tag, std::string text) {
    auto n = std::make_shared<Node>();
    n->kind = NodeKind::Scalar;
    n->tag = std::string(tag);
    n->text = std::move(text);
    return n;
}

NodePtr collectionNode(NodeKind kind) {
    auto n = std::make_shared<Node>();
    n->kind = kind;
    return n;
}

// Characters that a reader takes for a line break, and so cannot stand raw in a one-line scalar.
bool isBreak(char32_t cp) { return cp == '\n' || cp == '\r' || cp == 0x85 || cp == 0x2028 || cp == 0x2029; }

// What may appear unescaped in the output (YAML's printable set without line breaks and the BOM).
bool isRawPrintable(char32_t cp) {
    if (isBreak(cp)) return false;
    return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD && cp != 0xFEFF) ||
           cp >= 0x10000;
}

bool allRawPrintable(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char u = decodeUtf8(s, i);
        if (!isRawPrintable(u.codePoint)) return false;
        i += u.length;
    }
    return true;
}

bool isIndicator(char c) { return std::string_view("-?:,[]{}#&*!|>'\"%@`").find(c) != std::string_view::npos; }

// True when the text, written plain in block context, reads back as this same text.
bool plainSafe(std::string_view s) {
    if (s.empty() || !allRawPrintable(s)) return false;
    if (s.front() == ' ' || s.front() == '\t' || s.back() == ' ' || s.back() == '\t') return false;
    // "-", "?" and ":" may start a plain scalar when a non-blank follows; a document marker may not.
    if (isIndicator(s.front())) {
        const bool mayStart = (s.front() == '-' || s.front() == '?' || s.front() == ':') && s.size() > 1 && s[1] != ' ';
        if (!mayStart) return false;
    }
    if (s.starts_with("---") || s.starts_with("...")) return false;
    if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos || s.back() == ':') {
        return false;
    }
    return std::holds_alternative<std::string>(resolvePlain(s));
}

void appendEscaped(std::string& out, char32_t cp) {
    switch (cp) {
    case 0: out += "\\0"; return;
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case 0x1B: out += "\\e"; return;
    case 0x85: out += "\\N"; return;
    case 0x2028: out += "\\L"; return;
    case 0x2029: out += "\\P"; return;
    default: break;
    }
    if (cp <= 0xFF) {
        out += fmt::format("\\x{:02X}", static_cast<unsigned>(cp));
    } else if (cp <= 0xFFFF) {
        out += fmt::format("\\u{:04X}", static_cast<unsigned>(cp));
    } else {
        out += fmt::format("\\U{:08X}", static_cast<unsigned>(cp));
    }
}

// `s` must be valid UTF-8.
std::string doubleQuoted(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        const Utf8Char u = decodeUtf8(s, i);
        if (u.codePoint == '"' || u.codePoint == '\\') {
            out += '\\';
            out += static_cast<char>(u.codePoint);
        } else if (isRawPrintable(u.codePoint)) {
            out.append(s.substr(i, u.length));
        } else {
            appendEscaped(out, u.codePoint);
        }
        i += u.length;
    }
    out += '"';
    return out;
}

std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const auto n = (static_cast<unsigned char>(bytes[i]) << 16) | (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += two ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string formatBinary(std::string_view bytes) {
    return bytes.empty() ? std::string("!!binary \"\"") : "!!binary " + base64(bytes);
}

// The shortest text that reads back as the same double, always in a float form (1.0, not 1).
std::string formatFloat(double d) {
    if (std::isnan(d)) return ".nan";
    if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
    // Plain digits for everyday magnitudes, exponent form for the rest (1e+300, 1e-05).
    const double magnitude = std::fabs(d);
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    char buf[400];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, plain ? std::chars_format::fixed : std::chars_format::scientific);
    std::string out(buf, end);
    if (out.find_first_of(".e") == std::string::npos) out += ".0";
    return out;
}

std::string formatScalar(const Node& node) {
    auto value = resolveScalar(node);
    // Trees from the reader and the builders always resolve; anything else is written as text.
    if (!value) return formatText(deref(node).text);
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, Null>) {
                return "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
                return fmt::format("{}", v);
            } else if constexpr (std::is_same_v<T, double>) {
                return formatFloat(v);
            } else if constexpr (std::is_same_v<T, Timestamp>) {
                return formatRfc3339(v);
            } else if constexpr (std::is_same_v<T, Binary>) {
                return formatBinary(v.bytes);
            } else {
                return formatText(v);
            }
        },
        *value);
}

bool isEmptyOrScalar(const Node& n) { return n.kind == NodeKind::Scalar || n.children.empty(); }

class BlockWriter {
public:
    std::string take() { return std::move(out_); }

    // Writes a node whose first line continues the current line (after "- ", "? " or nothing).
    void node(const Node& raw, int column) {
        const Node& n = deref(raw);
        if (n.kind == NodeKind::Document) {
            if (!n.children.empty()) node(*n.children.front(), column);
            return;
        }
        if (isEmptyOrScalar(n)) {
            out_ += inline_(n);
            out_ += '\n';
        } else if (n.kind == NodeKind::Mapping) {
            mapping(n, column);
        } else {
            sequence(n, column);
        }
    }

private:
    std::string inline_(const Node& n) {
        if (n.kind == NodeKind::Scalar) return formatScalar(n);
        return n.kind == NodeKind::Mapping ? "{}" : "[]";
    }

    void pad(int column) { out_.append(static_cast<std::size_t>(column), ' '); }

    // Items after the first start on a new line at `column`; the first continues the current one.
    void sequence(const Node& n, int column) {
        bool first = true;
        for (const NodePtr& item : n.children) {
            if (!first) pad(column);
            first = false;
            out_ += "- ";
            node(*item, column + 2);
        }
    }

    void mapping(const Node& n, int column) {
        for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
            if (i > 0) pad(column);
            entry(deref(*n.children[i]), deref(*n.children[i + 1]), column);
        }
    }

    void entry(const Node& key, const Node& value, int column) {
        if (key.kind == NodeKind::Scalar) {
            std::string text = formatScalar(key);
            if (text.size() <= kMaxImplicitKey) {
                out_ += text;
                out_ += ':';
                value_(value, column);
                return;
            }
        }
        // A collection or an over-long key: the explicit "? key" / ": value" form.
        out_ += "? ";
        node(key, column + 2);
        pad(column);
        out_ += ':';
        value_(value, column);
    }

    // The value after "key:" on the current line: inline when it fits, else below, indented.
    void value_(const Node& value, int column) {
        if (isEmptyOrScalar(value)) {
            out_ += ' ';
            out_ += inline_(value);
            out_ += '\n';
            return;
        }
        out_ += '\n';
        pad(column + kIndent);
        node(value, column + kIndent);
    }

    std::string out_;
};

}  // namespace

NodePtr makeText(std::string_view text) { return scalarNode(kStrTag, std::string(text)); }
NodePtr makeInt(std::int64_t value) { return scalarNode(kIntTag, fmt::format("{}", value)); }
NodePtr makeBool(bool value) { return scalarNode(kBoolTag, value ? "true" : "false"); }
NodePtr makeTimestamp(const Timestamp& value) { return scalarNode(kTimestampTag, formatRfc3339(value)); }
NodePtr makeNull() { return scalarNode(kNullTag, "null"); }
NodePtr makeMapping() { return collectionNode(NodeKind::Mapping); }
NodePtr makeSequence() { return collectionNode(NodeKind::Sequence); }

void addEntry(Node& mapping, std::string_view key, NodePtr value) {
    mapping.children.push_back(makeText(key));
    mapping.children.push_back(std::move(value));
}

void addItem(Node& sequence, NodePtr item) { sequence.children.push_back(std::move(item)); }

std::string write(const Node& root) {
    BlockWriter w;
    w.node(root, 0);
    return w.take();
}

std::string formatText(std::string_view text) {
    // Bytes that are not UTF-8 cannot stand in a YAML text; as !!binary they read back unchanged.
    if (!isValidUtf8(text)) return formatBinary(text);
    return plainSafe(text) ? std::string(text) : doubleQuoted(text);
}

}  // namespace kl::yaml
