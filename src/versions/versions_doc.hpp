#pragma once
// The record held by a logic's versions.yml: the active version and the installed versions,
// with the keys this service does not know kept aside so that they survive every rewrite.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/timestamp.hpp"
#include "common/yaml/yaml_map.hpp"

namespace kl {

class JsonWriter;

struct VersionEntry {
    std::string version;
    std::optional<Timestamp> installedAt;
    std::string source;
    std::string sha256;
    std::string protocol;  // recorded at installation; informational only
    yaml::ExtraKeys extra;  // written back after the known keys, sorted; never part of the JSON form
};

struct VersionsDoc {
    std::string active;
    std::vector<VersionEntry> versions;
    yaml::ExtraKeys extra;

    // True when an entry's version equals `version` byte for byte.
    bool has(std::string_view version) const;
};

// Reads and validates versions.yml bytes. The first failure is returned, every message
// beginning "invalid versions.yml: ".
Result<VersionsDoc> parseVersions(std::string_view bytes);

// The YAML text of a document (without the header lines): four-space indentation, known
// keys first in their fixed order, extra keys after them in ascending order.
std::string versionsYaml(const VersionsDoc& doc);

// The JSON form of one entry: "version", then "installed_at", "source", "sha256" and
// "protocol", each left out when empty or unset. The caller may add members before closing.
void writeVersionEntryFields(JsonWriter& writer, const VersionEntry& entry);

}  // namespace kl
