/*
 * Builds the rows of a version listing and writes one row as JSON. versionViews turns each entry
 * of the parsed document into a row through viewOf, which compares names and looks at the disk;
 * writeJson then works from the row alone.
 */
#include "admin/version_view.hpp"

#include "common/json/json_writer.hpp"
#include "versions/manifest.hpp"
#include "versions/versions_file.hpp"

namespace kl {

namespace {

void writeFlag(JsonWriter& writer, std::string_view key, bool value) {
    if (!value) return;
    writer.member(key, true);
}

// Starts from a copy of the entry and adds the state. The folder is looked at on each call, so a
// row tells how the disk was at that moment.
VersionView viewOf(const std::filesystem::path& root, const VersionsDoc& doc, const VersionEntry& entry,
                   std::string_view runningVersion) {
    VersionView view{entry};
    view.active = entry.version == doc.active;
    // An empty name means nothing runs, so it must not be compared with the entry.
    view.running = !runningVersion.empty() && entry.version == runningVersion;
    // Entries of a parsed document hold valid versions, which are always single folder names.
    const auto folder = root / entry.version;
    // The marker and protocol checks need a folder. A missing one is reported as missing only,
    // never also as incompatible.
    if (!isDir(folder)) {
        view.missing = true;
        return view;
    }
    view.immutable = hasMarker(folder);
    if (Status protocol = checkVersionProtocol(folder); !protocol) view.incompatible = protocol.error().message();
    return view;
}

}  // namespace

void writeJson(JsonWriter& writer, const VersionView& view) {
    writer.beginObject();
    writeVersionEntryFields(writer, view);
    writeFlag(writer, "active", view.active);
    writeFlag(writer, "running", view.running);
    writeFlag(writer, "missing", view.missing);
    if (!view.incompatible.empty()) {
        writer.member("incompatible", view.incompatible);
    }
    writeFlag(writer, "immutable", view.immutable);
    writer.endObject();
}

std::vector<VersionView> versionViews(const std::filesystem::path& root, const VersionsDoc& doc,
                                      std::string_view runningVersion) {
    std::vector<VersionView> views;
    views.reserve(doc.versions.size());
    for (const VersionEntry& entry : doc.versions) views.push_back(viewOf(root, doc, entry, runningVersion));
    return views;
}

}  // namespace kl
