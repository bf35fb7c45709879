#include "versions/local_versions.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "common/files/files.hpp"
#include "common/json/json_reader.hpp"
#include "common/json/json_writer.hpp"
#include "common/plain.hpp"
#include "common/protocol.hpp"
#include "common/timestamp.hpp"
#include "common/files/whole_folders.hpp"
#include "service/file_names.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

Result<std::string> checkedScriptName(std::string_view scriptExt) {
    std::string name = scriptFileName(scriptExt);
    if (!isSafePathElement(name)) return failf("invalid script extension {}", scriptExt);
    return name;
}

VersionEntry localEntry(std::string_view version) {
    return VersionEntry{.version = std::string(version), .source = "local", .protocol = std::string(currentProtocol)};
}

// The last element of a path, ignoring trailing separators ("a/b/" gives "b").
std::string lastElement(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// Everything of a fork but its manifest, which names the version: the source's plain files
// (not its folders, marker, script or manifest) and the new script.
Status fillFork(FolderBuild& build, const fs::path& sourceDir, const std::string& scriptName, std::string_view script) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(sourceDir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec) return fail(Error::fromErrno("list", sourceDir.string(), ec.value()));
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code kindError;
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) continue;
        if (name == hubMarkerFileName || name == scriptName || name == manifestFileName) continue;
        auto content = readFile(entry.path());
        if (!content) return fail(content.error());
        if (Status s = build.addFile(name, *content); !s) return s;
    }
    return build.addFile(scriptName, script);
}

// The source's manifest when it can be read and holds a JSON object.
std::optional<PlainObject> sourceManifest(const fs::path& sourceDir) {
    auto bytes = readFile(sourceDir / manifestFileName);
    if (!bytes) return std::nullopt;
    JsonParser parser;
    auto parsed = parser.parse(*bytes);
    if (!parsed || !parsed->isObject()) return std::nullopt;
    return std::get<PlainObject>(plainFromJson(*parsed).value);
}

// The source's manifest with `version` replaced, or a fresh one when the source has none.
// Keys sorted at every level, two-space indent.
std::string forkManifest(const fs::path& root, const fs::path& sourceDir, std::string_view version) {
    PlainObject manifest = sourceManifest(sourceDir).value_or(PlainObject{
        {"description", "local edit"},
        {"itemType", "logic"},
        {"name", lastElement(root)},
        {"protocol", std::string(currentProtocol)},
        {"summary", "local edit"},
    });
    manifest["version"] = std::string(version);
    std::string out;
    JsonWriter writer(out, 2);
    writePlain(writer, PlainValue(std::move(manifest)));
    out.push_back('\n');
    return out;
}

bool nameIsTaken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The smallest n from 1 up for which "<base>+local.<n>" is neither on disk (in any form) nor
// listed in versions.yml: a version whose folder was deleted by hand stays listed, and must not
// be given again. Chosen under the versions lock, which every creator of version folders holds.
Result<std::string> nextForkVersion(const fs::path& root, std::string_view base) {
    const auto doc = loadVersions(root);
    for (int n = 1;; ++n) {
        std::string version = fmt::format("{}+local.{}", base, n);
        // The version becomes a folder name: refuse it before anything is created.
        if (Status s = validVersion(version); !s) return fail(s.error());
        if (!nameIsTaken(root / version) && !(doc && doc->has(version))) return version;
    }
}

// Makes the version folder `dir` go again after its registration failed, whole: renamed out of
// the way before it is deleted.
void discardVersionFolder(const fs::path& dir) {
    if (auto aside = setAside(dir)) (void)removeTree(*aside);
}

// The first version's files into the folder 0.1.0 that already stands there (left by an older
// layout or by hand): a script already in it stays, the manifest is replaced.
Status fillExistingFirstVersion(const fs::path& dir, const std::string& scriptName, const std::string& script,
                                const std::string& manifest) {
    std::error_code ec;
    if (!fs::exists(dir / scriptName, ec)) {
        if (Status s = writeFileAtomic(dir / scriptName, script); !s) return s;
    }
    return writeFileAtomic(dir / manifestFileName, manifest);
}

Status buildFirstVersion(const fs::path& root, const std::string& scriptName, const std::string& script,
                         const std::string& manifest) {
    if (Status s = makeFolders(root); !s) return s;
    auto build = FolderBuild::begin(root);
    if (!build) return fail(build.error());
    if (Status s = build->addFile(scriptName, script); !s) return s;
    if (Status s = build->addFile(manifestFileName, manifest); !s) return s;
    return build->finish(firstLocalVersion);
}

}  // namespace

Status createLocalVersion(const fs::path& root, std::string_view name, std::string_view description,
                          std::string_view scriptExt) {
    VersionsLock held(root);
    if (loadVersions(root)) return {};
    auto scriptName = checkedScriptName(scriptExt);
    if (!scriptName) return fail(scriptName.error());
    // Older logic folders kept the script beside config.yml; it is copied, not moved.
    auto flat = readFile(root / *scriptName);
    const std::string script = flat ? *flat : fmt::format("-- {}\n", name);
    const std::string manifest = localManifest(name, description, firstLocalVersion);

    const fs::path dir = root / firstLocalVersion;
    const bool existed = isDir(dir);
    Status filled = existed ? fillExistingFirstVersion(dir, *scriptName, script, manifest)
                            : buildFirstVersion(root, *scriptName, script, manifest);
    if (!filled) return filled;
    Status registered = registerVersion(held, localEntry(firstLocalVersion));
    if (!registered && !existed) discardVersionFolder(dir);
    return registered;
}

Result<std::string> forkLocalVersion(const fs::path& root, const fs::path& sourceDir, std::string_view scriptExt,
                                     std::string_view script) {
    auto scriptName = checkedScriptName(scriptExt);
    if (!scriptName) return fail(scriptName.error());
    const std::string source = lastElement(sourceDir);
    const std::string base = source.substr(0, source.find('+'));

    VersionsLock held(root);
    auto build = FolderBuild::begin(root);
    if (!build) return fail(build.error());
    if (Status s = fillFork(*build, sourceDir, *scriptName, script); !s) return wrapped("new version", s.error());
    auto version = nextForkVersion(root, base);
    if (!version) return version;
    if (Status s = build->addFile(manifestFileName, forkManifest(root, sourceDir, *version)); !s) {
        return wrapped("new version", s.error());
    }
    if (Status s = build->finish(*version); !s) return wrapped("new version", s.error());

    VersionEntry entry = localEntry(*version);
    entry.installedAt = nowUtcSeconds();
    auto registered = changeVersions(held, HistoryNote{ChangeReason::fork, std::nullopt},
                                     [&](VersionsDoc& doc, bool) -> Status {
                                         if (doc.has(entry.version)) {
                                             return failf("version {} is already registered", entry.version);
                                         }
                                         doc.versions.insert(doc.versions.begin(), entry);
                                         doc.active = entry.version;
                                         return {};
                                     });
    if (!registered) {
        discardVersionFolder(root / *version);
        return fail(registered.error());
    }
    return version;
}

}  // namespace kl
