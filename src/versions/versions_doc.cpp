/*
 * Turns the bytes of versions.yml into a VersionsDoc and back, and writes single entries as JSON.
 * parseVersions first reads the YAML into a document that may still be incomplete, then validates
 * it as a whole, so callers get a document only when its rows are valid and distinct and `active`
 * names one of them. versionsYaml does not repeat that validation. Pairs held in the `extra`
 * members are written back after the known keys.
 */
#include "versions/versions_doc.hpp"

#include <set>
#include <variant>

#include "common/json/json_writer.hpp"
#include "common/text.hpp"
#include "common/yaml/yaml_node.hpp"
#include "common/yaml/yaml_resolve.hpp"
#include "common/yaml/yaml_writer.hpp"
#include "versions/semver.hpp"

namespace kl {

namespace {

// Words for error messages only; a kind other than mapping or list is called a scalar.
std::string_view kindName(const yaml::Node& node) {
    switch (node.kind) {
        case yaml::NodeKind::Mapping: return "a mapping";
        case yaml::NodeKind::Sequence: return "a list";
        default: return "a scalar";
    }
}

// A YAML timestamp (plain date or date-time), or any scalar whose text is an RFC 3339 date
// and time; null leaves the time unset.
Status readInstalledAt(const yaml::NodePtr& value, std::optional<Timestamp>& out) {
    const yaml::Node& node = yaml::deref(*value);
    if (node.kind != yaml::NodeKind::Scalar) {
        return fail(yaml::nodeError(node, fmt::format("cannot read {} as a timestamp", kindName(node))));
    }
    if (yaml::isNull(node)) return {};
    auto scalar = yaml::resolveScalar(node);
    if (!scalar) return fail(scalar.error());
    // A plain timestamp is already resolved to a time. A quoted one is text in YAML, so it gets
    // its second chance from the raw text below.
    if (const auto* time = std::get_if<Timestamp>(&*scalar)) {
        out = *time;
        return {};
    }
    if (auto time = parseRfc3339(node.text)) {
        out = *time;
        return {};
    }
    return fail(yaml::nodeError(node, fmt::format("cannot read {} as a timestamp", quote(node.text))));
}

Status readEntry(const yaml::Node& node, VersionEntry& entry) {
    // A null item reads as an entry without keys (and then fails the version check).
    if (node.kind != yaml::NodeKind::Mapping && !yaml::isNull(node)) {
        return fail(yaml::nodeError(node, fmt::format("cannot read {} as a version entry", kindName(node))));
    }
    yaml::Fields fields;
    fields.text("version", entry.version)
        .custom("installed_at", [&](const yaml::NodePtr& v) { return readInstalledAt(v, entry.installedAt); })
        .text("source", entry.source)
        .text("sha256", entry.sha256)
        .text("protocol", entry.protocol);
    // The read is also given `extra`, whose pairs entryNode writes back behind the known keys.
    return fields.read(node, &entry.extra);
}

Status readEntries(const yaml::NodePtr& value, std::vector<VersionEntry>& out) {
    const yaml::Node& node = yaml::deref(*value);
    // A `versions:` key without a value is no type error here; the list stays empty and validate
    // refuses it.
    if (node.kind == yaml::NodeKind::Scalar && yaml::isNull(node)) return {};
    if (node.kind != yaml::NodeKind::Sequence) {
        return fail(yaml::nodeError(node, fmt::format("cannot read {} as a list of versions", kindName(node))));
    }
    for (const yaml::NodePtr& item : node.children) {
        // A fresh entry for each item, so a key missing from one row cannot keep the value of the
        // row before.
        VersionEntry entry;
        if (Status s = readEntry(yaml::deref(*item), entry); !s) return s;
        out.push_back(std::move(entry));
    }
    return {};
}

Status validate(const VersionsDoc& doc) {
    if (doc.versions.empty()) return fail("invalid versions.yml: versions list is empty");
    // Holds views into the strings of `doc`, which stays unchanged while the set lives.
    std::set<std::string_view> seen;
    for (std::size_t i = 0; i < doc.versions.size(); ++i) {
        const std::string& version = doc.versions[i].version;
        // The index in the message counts from 0: a bad third row is reported as versions[2].
        if (Status s = validVersion(version); !s) {
            return failf("invalid versions.yml: versions[{}]: {}", i, s.error().message());
        }
        // The insert reports whether the text was new. For 1.0.0, 1.1.0, 1.0.0 the third insert
        // finds its text present and the document is refused.
        if (!seen.insert(version).second) return failf("invalid versions.yml: version {} is listed twice", version);
    }
    // Runs after the rows are checked, so a match here is also a valid version text.
    if (doc.active.empty() || !doc.has(doc.active)) {
        return failf("invalid versions.yml: `active` {} is not set to a listed version", quote(doc.active));
    }
    return {};
}

yaml::NodePtr entryNode(const VersionEntry& entry) {
    yaml::NodePtr node = yaml::makeMapping();
    yaml::addEntry(*node, "version", yaml::makeText(entry.version));
    // Optional values are left out when unset or empty, so writing does not add empty keys to a
    // row.
    if (entry.installedAt) yaml::addEntry(*node, "installed_at", yaml::makeTimestamp(*entry.installedAt));
    if (!entry.source.empty()) yaml::addEntry(*node, "source", yaml::makeText(entry.source));
    if (!entry.sha256.empty()) yaml::addEntry(*node, "sha256", yaml::makeText(entry.sha256));
    if (!entry.protocol.empty()) yaml::addEntry(*node, "protocol", yaml::makeText(entry.protocol));
    for (const auto& [key, value] : entry.extra) yaml::addEntry(*node, key, value);
    return node;
}

// The document before validation, or the YAML reader's error.
Result<VersionsDoc> readVersionsYaml(std::string_view bytes) {
    VersionsDoc doc;
    auto tree = yaml::parse(bytes);
    if (!tree) {
        // Input without any YAML document gives an empty doc instead of a reader error; validate
        // then reports the empty versions list.
        if (tree.error().is(yaml::endOfInput())) return doc;
        return fail(tree.error());
    }
    yaml::Fields fields;
    fields.text("active", doc.active).custom("versions", [&](const yaml::NodePtr& v) {
        return readEntries(v, doc.versions);
    });
    if (Status s = fields.read(**tree, &doc.extra); !s) return fail(s.error());
    return doc;
}

}  // namespace

bool VersionsDoc::has(std::string_view version) const {
    for (const VersionEntry& entry : versions) {
        // Compares the exact text, build metadata included: 1.0.0 does not match 1.0.0+local.1.
        if (entry.version == version) return true;
    }
    return false;
}

Result<VersionsDoc> parseVersions(std::string_view bytes) {
    auto doc = readVersionsYaml(bytes);
    // Only reader errors get the prefix here, because the messages from validate already begin
    // with it.
    if (!doc) return wrapped("invalid versions.yml", doc.error());
    if (Status s = validate(*doc); !s) return fail(s.error());
    return doc;
}

std::string versionsYaml(const VersionsDoc& doc) {
    yaml::NodePtr root = yaml::makeMapping();
    yaml::addEntry(*root, "active", yaml::makeText(doc.active));
    yaml::NodePtr list = yaml::makeSequence();
    // Rows keep the order of the vector; forkLocalVersion relies on that when it puts its new
    // entry first.
    for (const VersionEntry& entry : doc.versions) yaml::addItem(*list, entryNode(entry));
    yaml::addEntry(*root, "versions", list);
    for (const auto& [key, value] : doc.extra) yaml::addEntry(*root, key, value);
    return yaml::write(*root);
}

void writeVersionEntryFields(JsonWriter& writer, const VersionEntry& entry) {
    // Writes members without opening or closing an object, so the caller must have one open and
    // may add its own members. The pairs in `extra` are not written.
    writer.member("version", entry.version);
    if (entry.installedAt) {
        writer.member("installed_at", formatRfc3339(*entry.installedAt));
    }
    // Pointers, so the texts are not copied; they refer to `entry`, which outlives the array.
    const std::pair<std::string_view, const std::string*> texts[] = {
        {"source", &entry.source}, {"sha256", &entry.sha256}, {"protocol", &entry.protocol}};
    for (const auto& [key, value] : texts) {
        if (value->empty()) continue;
        writer.member(key, *value);
    }
}

}  // namespace kl
