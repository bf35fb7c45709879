/*
 * Decodes configuration text in three steps: parse to a YAML tree, expand the references in its
 * scalars, then map the tree onto the fields. The tree walk hands each text scalar to expand,
 * which scans it once and passes the body of each reference to resolve. The first error stops the
 * work and gains the scalar's line on its way up.
 */
#include "service/config_expand.hpp"

#include <cstdlib>

#include "common/files/files.hpp"
#include "common/text.hpp"
#include "common/yaml/yaml_resolve.hpp"

namespace kl {

namespace {

bool isNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(char c) { return isNameStart(c) || (c >= '0' && c <= '9'); }

// Checked by hand on ASCII ranges, so the locale has no say in what a variable name may be.
bool isName(std::string_view s) {
    if (s.empty() || !isNameStart(s.front())) return false;
    for (char c : s) {
        if (!isNameChar(c)) return false;
    }
    return true;
}

Result<std::string> readReferencedFile(std::string_view path) {
    const std::string context = fmt::format("${{file:{}}}", path);
    if (path.empty()) return fail("${file:} needs a path");
    // A NUL would end the path early at the system call and name another file.
    if (path.find('\0') != std::string_view::npos) return fail(Error("path contains a NUL byte").wrap(context));
    auto content = readFile(std::filesystem::path(std::string(path)));
    if (!content) return fail(content.error().wrap(context));
    std::string text = std::move(*content);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Tested apart from the LF, so a lone trailing CR goes too: "a\r\n" and "a\r" both give "a",
    // while "a\n\n" keeps one LF.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

Status expandScalar(yaml::Node& node) {
    // Scalars that resolve to another type, such as numbers, are left as they are.
    if (yaml::resolvedTag(node) != yaml::kStrTag || !hasReference(node.text)) return {};
    auto expanded = expand(node.text);
    if (!expanded) return fail(expanded.error().wrap(fmt::format("config line {}", node.line)));
    node.text = std::move(*expanded);
    // A plain scalar is typed afresh from its new text; quoted and block scalars stay text.
    if (node.style == yaml::ScalarStyle::Plain) node.tag.clear();
    return {};
}

}  // namespace

// "$$" counts as well, since it must still be reduced to "$"; a lone "$" needs no work.
bool hasReference(std::string_view text) {
    return text.find("${") != std::string_view::npos || text.find("$$") != std::string_view::npos;
}

Result<std::string> resolve(std::string_view body) {
    // Tested before the default is split off, so "file:-x" reads the file "-x" and is not a
    // variable `file` with the default "x".
    if (body.size() >= 5 && body.starts_with("file:")) return readReferencedFile(body.substr(5));
    const std::size_t split = body.find(":-");
    // Without ":-", `split` is npos and the name is the whole body.
    const std::string_view name = body.substr(0, split);
    if (!isName(name)) return failf("invalid reference ${{{}}} (write $$ for a literal $)", body);
    const std::string nameText(name);
    if (const char* value = std::getenv(nameText.c_str()); value && *value) return std::string(value);
    // The default is returned as written: references inside it are not expanded.
    if (split != std::string_view::npos) return std::string(body.substr(split + 2));
    return failf("environment variable {} is not set (or empty) and ${{{}}} has no :-default", name, name);
}

// Values are appended and never scanned again, so a "${B}" inside a variable's value stays
// literal.
Result<std::string> expand(std::string_view text) {
    if (!hasReference(text)) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        // Pairs are taken from the left: "$${A}" gives the text "${A}", and "$$${A}" gives "$"
        // followed by the value of A.
        if (c == '$' && next == '$') {
            out += '$';
            i += 2;
        } else if (c == '$' && next == '{') {
            // The first "}" closes the reference, so a default can't contain one: "${A:-x}y}" with
            // A unset gives "xy}".
            const std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) {
                return failf("unterminated ${{ in {} (write $$ for a literal $)", quote(text));
            }
            auto value = resolve(text.substr(i + 2, close - i - 2));
            if (!value) return fail(value.error());
            out += *value;
            i = close + 1;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Changes the tree in place; after a failure the scalars already visited stay expanded.
Status expandNode(yaml::Node& node) {
    switch (node.kind) {
    case yaml::NodeKind::Document:
    case yaml::NodeKind::Sequence:
        for (const yaml::NodePtr& child : node.children) {
            if (auto s = expandNode(*child); !s) return s;
        }
        return {};
    case yaml::NodeKind::Mapping:
        // Children alternate key and value, so the odd indexes are the values.
        for (std::size_t i = 1; i < node.children.size(); i += 2) {
            if (auto s = expandNode(*node.children[i]); !s) return s;
        }
        return {};
    case yaml::NodeKind::Scalar: return expandScalar(node);
    case yaml::NodeKind::Alias: return {};  // expanded where its anchor is defined
    }
    return {};
}

Status decodeConfig(std::string_view bytes, const yaml::Fields& fields, yaml::ExtraKeys* extra) {
    auto doc = yaml::parse(bytes);
    // Passed on unwrapped, so that the caller can still recognise yaml::endOfInput().
    if (!doc) return fail(doc.error());
    // Must come before the fields are read: a plain "${PORT}" can serve an integer setting only
    // once its text is a number.
    if (auto s = expandNode(**doc); !s) return s;
    return fields.read(**doc, extra);
}

}  // namespace kl
