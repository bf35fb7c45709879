/*
 * Reads YAML nodes into typed values and fills records from mappings. Each declared key is stored
 * with a reader that writes to the caller's variable, and reading a mapping runs the matching
 * reader for every key it meets, in file order. Values set before a failure stay set, because
 * nothing is rolled back.
 */
#include "common/yaml/yaml_map.hpp"

#include <limits>
#include <variant>

#include "common/text.hpp"
#include "common/yaml/yaml_resolve.hpp"

namespace kl::yaml {

namespace {

std::string_view kindName(const Node& n) {
    switch (n.kind) {
    case NodeKind::Mapping: return "a mapping";
    case NodeKind::Sequence: return "a sequence";
    case NodeKind::Document: return "a document";
    default: return "a scalar";
    }
}

// "cannot read "abc" as an integer" for a scalar, "cannot read a mapping as an integer" otherwise.
Error cannotRead(const Node& node, std::string_view as) {
    // The kind and text come from the anchored node, but the line is that of the node passed in,
    // so a bad alias is reported where it is used.
    const Node& n = deref(node);
    const std::string what = n.kind == NodeKind::Scalar ? quote(n.text) : std::string(kindName(n));
    return nodeError(node, fmt::format("cannot read {} as {}", what, as));
}

// Field readers leave their field alone on a null value.
template <class T>
Fields::Reader typed(T& out, Result<T> (*read)(const Node&)) {
    // The reader holds a reference to the field, so the variable must outlive the Fields object's
    // last read.
    return [&out, read](const NodePtr& value) -> Status {
        if (isNull(*value)) return {};
        auto v = read(*value);
        if (!v) return fail(v.error());
        out = std::move(*v);
        return {};
    };
}

}  // namespace

Error nodeError(const Node& node, std::string_view message) {
    return Error(fmt::format("yaml: line {}: {}", node.line, message));
}

Result<std::string> readText(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) return fail(cannotRead(node, "text"));
    auto v = resolveScalar(n);
    if (!v) return fail(v.error());
    if (const Binary* b = std::get_if<Binary>(&*v)) return b->bytes;
    if (std::holds_alternative<Null>(*v)) return std::string();
    // The resolved value serves only to single out binary and null; numbers and booleans return
    // their text as written, so 0x10 stays "0x10".
    return n.text;
}

Result<std::int64_t> readInt(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) return fail(cannotRead(node, "an integer"));
    auto v = resolveScalar(n);
    if (!v) return fail(v.error());
    // Integers above the signed 64-bit maximum resolve to the unsigned alternative and are refused
    // here, as 9223372036854775808 is.
    if (const std::int64_t* i = std::get_if<std::int64_t>(&*v)) return *i;
    return fail(cannotRead(node, "an integer"));
}

Result<bool> readBool(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) return fail(cannotRead(node, "a boolean"));
    auto v = resolveScalar(n);
    if (!v) return fail(v.error());
    if (const bool* b = std::get_if<bool>(&*v)) return *b;
    return fail(cannotRead(node, "a boolean"));
}

Result<Timestamp> readTimestamp(const Node& node) {
    const Node& n = deref(node);
    if (n.kind != NodeKind::Scalar) return fail(cannotRead(node, "a timestamp"));
    auto v = resolveScalar(n);
    if (!v) return fail(v.error());
    if (const Timestamp* t = std::get_if<Timestamp>(&*v)) return *t;
    // Quoted scalars resolve to strings, so a quoted date and time gets its second chance here; a
    // number or boolean does not.
    if (std::holds_alternative<std::string>(*v)) {
        if (auto t = parseRfc3339(n.text)) return *t;
    }
    return fail(cannotRead(node, "a timestamp"));
}

Fields& Fields::text(std::string_view key, std::string& out) { return custom(key, typed(out, &readText)); }

Fields& Fields::integer(std::string_view key, std::int64_t& out) { return custom(key, typed(out, &readInt)); }

Fields& Fields::boolean(std::string_view key, bool& out) { return custom(key, typed(out, &readBool)); }

Fields& Fields::optionalBool(std::string_view key, std::optional<bool>& out) {
    return custom(key, [&out](const NodePtr& value) -> Status {
        if (isNull(*value)) return {};
        auto v = readBool(*value);
        if (!v) return fail(v.error());
        out = *v;
        return {};
    });
}

Fields& Fields::custom(std::string_view key, Reader read) {
    fields_.push_back({std::string(key), std::move(read)});
    return *this;
}

std::vector<std::string_view> Fields::keys() const {
    std::vector<std::string_view> keys;
    keys.reserve(fields_.size());
    // The views point into the stored fields, so they hold only until another field is added or
    // the object goes away.
    for (const Field& f : fields_) keys.push_back(f.key);
    return keys;
}

Status Fields::read(const Node& node, ExtraKeys* extra) const {
    const Node* n = &deref(node);
    // A document is unwrapped to its root first, and that root is followed if it is an alias. A
    // document without children counts as empty.
    if (n->kind == NodeKind::Document) {
        if (n->children.empty()) return {};
        n = &deref(*n->children.front());
    }
    if (isNull(*n)) return {};
    if (n->kind != NodeKind::Mapping) return fail(cannotRead(*n, "a mapping"));
    for (std::size_t i = 0; i + 1 < n->children.size(); i += 2) {
        const Node& key = deref(*n->children[i]);
        const NodePtr& value = n->children[i + 1];
        if (key.kind != NodeKind::Scalar) {
            // Extras are filed by key text, which a collection has not got, so such a key is an
            // error when extras are collected and is skipped otherwise.
            if (extra) return fail(nodeError(key, fmt::format("cannot use {} as a key here", kindName(key))));
            continue;
        }
        const Field* field = nullptr;
        // The search runs to the end on purpose of the result: when a key was declared twice, the
        // last declaration is used. Only text is compared, so 1: and "1": both reach a field named
        // 1, although the parser counts them as different keys.
        for (const Field& f : fields_) {
            if (f.key == key.text) field = &f;
        }
        if (field) {
            if (auto s = field->read(value); !s) return s;
        } else if (extra) {
            (*extra)[key.text] = value;
        }
    }
    return {};
}

}  // namespace kl::yaml
