#include "versions/local_versions.hpp"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <vector>

#include "common/files.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/plain.hpp"
#include "common/protocol.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

Result<std::string> scriptFileName(std::string_view scriptExt) {
    std::string name = fmt::format("main.{}", scriptExt);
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

// Creates `dir`; false when a folder already stands there. Exactly one caller can create a
// given folder, so creating it is how a fork claims its version number.
Result<bool> claimFolder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0755) == 0) return true;
    const int err = errno;
    if (err == EEXIST && isDir(dir)) return false;
    return fail(Error::fromErrno("mkdir", dir.string(), err));
}

// Picks the smallest n from 1 up whose folder "<base>+local.<n>" does not exist yet and
// creates that folder in the same step, so that two forks at the same moment never share one.
Result<std::string> claimForkVersion(const fs::path& root, std::string_view base) {
    if (Status s = makeFolders(root); !s) return fail(s.error());
    for (int n = 1;; ++n) {
        std::string version = fmt::format("{}+local.{}", base, n);
        // The version becomes a folder name: refuse it before anything is created.
        if (Status s = validVersion(version); !s) return fail(s.error());
        auto claimed = claimFolder(root / version);
        if (!claimed) return fail(claimed.error());
        if (*claimed) return version;
    }
}

Status copyPlainEntries(const fs::path& from, const fs::path& to, std::string_view scriptName) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        entries.push_back(*it);
    }
    if (ec) return fail(Error::fromErrno("list", from.string(), ec.value()));
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        std::error_code kindError;
        if (entry.is_directory(kindError) && !entry.is_symlink(kindError)) continue;
        if (name == hubMarkerFileName || name == scriptName || name == manifestFileName) continue;
        auto content = readFile(entry.path());
        if (!content) return fail(content.error());
        if (Status s = writeFileAtomic(to / name, *content); !s) return s;
    }
    return {};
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

Status fillForkFolder(const fs::path& root, const fs::path& sourceDir, const fs::path& dir,
                      const std::string& scriptName, std::string_view script, std::string_view version) {
    if (Status s = copyPlainEntries(sourceDir, dir, scriptName); !s) return s;
    if (Status s = writeFileAtomic(dir / scriptName, script); !s) return s;
    return writeFileAtomic(dir / manifestFileName, forkManifest(root, sourceDir, version));
}

}  // namespace

Status createLocalVersion(const fs::path& root, std::string_view name, std::string_view description,
                          std::string_view scriptExt) {
    if (loadVersions(root)) return {};
    auto scriptName = scriptFileName(scriptExt);
    if (!scriptName) return fail(scriptName.error());
    const fs::path dir = root / firstLocalVersion;
    if (Status s = makeFolders(dir); !s) return s;

    std::error_code ec;
    if (!fs::exists(dir / *scriptName, ec)) {
        // Older logic folders kept the script beside config.yml; it is copied, not moved.
        auto flat = readFile(root / *scriptName);
        const std::string content = flat ? *flat : fmt::format("-- {}\n", name);
        if (Status s = writeFileAtomic(dir / *scriptName, content); !s) return s;
    }
    if (Status s = writeFileAtomic(dir / manifestFileName, localManifest(name, description, firstLocalVersion)); !s) {
        return s;
    }
    return registerVersion(root, localEntry(firstLocalVersion));
}

Result<std::string> forkLocalVersion(const fs::path& root, const fs::path& sourceDir, std::string_view scriptExt,
                                     std::string_view script) {
    auto scriptName = scriptFileName(scriptExt);
    if (!scriptName) return fail(scriptName.error());
    const std::string source = lastElement(sourceDir);
    const std::string base = source.substr(0, source.find('+'));
    auto version = claimForkVersion(root, base);
    if (!version) return version;
    const fs::path dir = root / *version;

    if (Status s = fillForkFolder(root, sourceDir, dir, *scriptName, script, *version); !s) return fail(s.error());
    if (Status s = registerVersion(root, localEntry(*version)); !s) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        return fail(s.error());
    }
    if (Status s = setActiveVersion(root, *version, ChangeReason::fork); !s) return fail(s.error());
    return version;
}

}  // namespace kl
