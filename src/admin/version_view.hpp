#pragma once
// One row of a logic's version listing: the versions.yml entry and what the disk and the
// running logic say about it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "versions/versions_doc.hpp"

namespace kl {

class JsonWriter;

struct VersionView : VersionEntry {
    bool active = false;       // the version is `active` of versions.yml
    bool running = false;      // the logic runs this version now
    bool missing = false;      // the logic folder has no folder of that name
    std::string incompatible;  // the protocol check's message, for a folder that exists
    bool immutable = false;    // the folder holds the Hub-installed marker
};

// The entry's JSON form followed by "active", "running", "missing", "incompatible" and
// "immutable", each left out when false or empty.
void writeJson(JsonWriter& writer, const VersionView& view);

// One row per entry of `doc`, in file order. `root` is the logic folder; `runningVersion` is
// empty when the logic is not running.
std::vector<VersionView> versionViews(const std::filesystem::path& root, const VersionsDoc& doc,
                                      std::string_view runningVersion);

}  // namespace kl
