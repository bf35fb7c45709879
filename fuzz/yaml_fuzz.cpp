// The YAML parser and scalar typing over arbitrary bytes, then a logic's config.yml as the
// admin API receives it: read, written back, and read again to the same configuration.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/yaml/yaml_map.hpp"
#include "common/yaml/yaml_node.hpp"
#include "common/yaml/yaml_resolve.hpp"
#include "common/yaml/yaml_writer.hpp"
#include "fuzz_check.hpp"
#include "service/logic_config.hpp"

namespace {

using namespace kl;

void readScalar(const yaml::Node& node) {
    (void)yaml::resolvedTag(node);
    (void)yaml::isNull(node);
    auto value = yaml::resolveScalar(node);
    // Any scalar reads as text, whatever its type.
    FUZZ_CHECK(yaml::readText(node));
    (void)yaml::readInt(node);
    (void)yaml::readBool(node);
    (void)yaml::readTimestamp(node);
    (void)value;
}

// Walks the tree as written: an alias is read where it stands but not followed into its
// anchor's children, which the walk visits once where the anchor stands.
void walk(const yaml::Node& node, int depth) {
    FUZZ_CHECK(depth <= yaml::kMaxDepth + 2);
    switch (node.kind) {
        case yaml::NodeKind::Scalar: readScalar(node); return;
        case yaml::NodeKind::Alias:
            FUZZ_CHECK(node.target && node.target->kind != yaml::NodeKind::Alias);
            if (yaml::deref(node).kind == yaml::NodeKind::Scalar) readScalar(node);
            return;
        case yaml::NodeKind::Mapping: FUZZ_CHECK(node.children.size() % 2 == 0); break;
        case yaml::NodeKind::Document: FUZZ_CHECK(node.children.size() == 1); break;
        case yaml::NodeKind::Sequence: break;
    }
    for (const yaml::NodePtr& child : node.children) {
        FUZZ_CHECK(child);
        walk(*child, depth + 1);
    }
}

// A mapping read onto a record with fields of every kind, as the service's own configuration is.
void readRecord(const yaml::Node& doc) {
    std::string url, name;
    std::int64_t reconnect = 0;
    bool flag = false;
    std::optional<bool> maybe;
    yaml::ExtraKeys extra;
    yaml::Fields fields;
    fields.text("korvelund_ws_url", url).text("name", name).integer("reconnect_base_ms", reconnect);
    fields.boolean("durable", flag).optionalBool("auto_start", maybe);
    (void)fields.read(doc, &extra);
}

bool sameConfig(const LogicConfig& a, const LogicConfig& b) {
    if (a.name != b.name || a.description != b.description || a.runtime != b.runtime) return false;
    if (a.autoStart != b.autoStart || a.tickIntervalMs != b.tickIntervalMs || a.hookTimeoutMs != b.hookTimeoutMs) {
        return false;
    }
    if (a.params.size() != b.params.size()) return false;
    for (auto ia = a.params.begin(), ib = b.params.begin(); ia != a.params.end(); ++ia, ++ib) {
        if (ia->first != ib->first) return false;
    }
    return true;
}

// A configuration the service accepted and stores must read back as itself.
void checkLogicConfig(std::string_view text) {
    auto config = parseLogicConfig(text);
    if (!config) return;
    const std::string written = writeLogicConfig(*config);
    auto again = parseLogicConfig(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(sameConfig(*config, *again));
    FUZZ_CHECK(writeLogicConfig(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto doc = yaml::parse(text)) {
        walk(**doc, 0);
        readRecord(**doc);
    }
    checkLogicConfig(text);
    return 0;
}
