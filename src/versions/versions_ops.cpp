#include "versions/versions_ops.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/timestamp.hpp"
#include "versions/history.hpp"
#include "versions/semver.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

namespace {

// Names of the entries of `root` that are real folders (links do not count) named by a valid
// version, in ascending byte order. Nothing when the folder cannot be listed.
std::optional<std::vector<std::string>> versionFolders(const std::filesystem::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(root, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        if (!it->is_directory(kindError) || it->is_symlink(kindError)) continue;
        std::string name = it->path().filename().string();
        if (isValidVersion(name)) names.push_back(std::move(name));
    }
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

// mutateVersions, with a history line when the change moved the active version (`reason`
// nullopt: none). A file that did not exist had no active version.
Status mutateRecorded(const std::filesystem::path& root, std::optional<ChangeReason> reason,
                      const VersionsMutation& mutate) {
    std::optional<std::string> before;
    std::string after;
    Status changed = mutateVersions(root, [&](VersionsDoc& doc, bool existed) -> Status {
        if (existed) before = doc.active;
        Status s = mutate(doc, existed);
        after = doc.active;
        return s;
    });
    if (changed && reason) recordActiveChange(root, before, after, *reason);
    return changed;
}

}  // namespace

Status registerVersion(const std::filesystem::path& root, VersionEntry entry) {
    if (Status s = validVersion(entry.version); !s) return s;
    if (!isDir(root / entry.version)) return failf("directory for {} does not exist", entry.version);
    if (!entry.installedAt) entry.installedAt = nowUtcSeconds();
    return mutateRecorded(root, ChangeReason::create, [&](VersionsDoc& doc, bool existed) -> Status {
        if (doc.has(entry.version)) return failf("version {} is already registered", entry.version);
        doc.versions.insert(doc.versions.begin(), entry);
        if (!existed) doc.active = entry.version;
        return {};
    });
}

void reconcileVersions(const std::filesystem::path& root) {
    const auto listed = versionFolders(root);
    if (!listed) return;
    const std::vector<std::string>& folders = *listed;
    // The outcome is dropped on purpose: a file left as it was is reported by the next load.
    (void)mutateRecorded(root, ChangeReason::reconcile, [&](VersionsDoc& doc, bool existed) -> Status {
        if (!existed && folders.size() != 1) return fail(errNoVersions());
        bool appended = false;
        for (const std::string& name : folders) {
            if (doc.has(name)) continue;
            doc.versions.push_back(VersionEntry{.version = name, .source = "unknown"});
            appended = true;
        }
        if (!existed) doc.active = folders.front();
        // A complete file is left untouched, comments included.
        if (existed && !appended) return fail(errNoVersions());
        return {};
    });
}

Result<VersionsDoc> reconcileWithHistory(const std::filesystem::path& root) {
    reconcileVersions(root);
    auto doc = loadVersions(root);
    if (doc) recordExternalChange(root, doc->active);
    return doc;
}

Result<VersionsDoc> replaceVersions(const std::filesystem::path& root, std::string_view bytes) {
    // Read before the write without the folder's lock: writers of one logic are serialised by
    // its lifecycle lock as well, which the admin API holds around this.
    std::optional<std::string> before;
    if (auto old = readFile(root / versionsFileName)) {
        if (auto doc = parseVersions(*old)) before = doc->active;
    }
    auto written = writeVersionsRaw(root, bytes);
    if (written) recordActiveChange(root, before, written->active, ChangeReason::activate);
    return written;
}

Status removeVersion(const std::filesystem::path& root, std::string_view v, std::string_view runningVersion) {
    if (Status s = validVersion(v); !s) return s;
    {
        std::lock_guard guard(vlock(root));
        auto doc = loadVersions(root);
        if (!doc) return fail(doc.error());
        if (!doc->has(v)) return failf("unknown version {}", v);
        if (v == doc->active || v == runningVersion) return fail(errVersionInUse());
    }
    // The lock is released first: it is not re-entrant. Should `v` have become active in the
    // meantime, the validation inside mutateVersions refuses the change.
    Status dropped = mutateVersions(root, [&](VersionsDoc& doc, bool) -> Status {
        std::erase_if(doc.versions, [&](const VersionEntry& e) { return e.version == v; });
        return {};
    });
    if (!dropped) return dropped;
    std::error_code ec;
    std::filesystem::remove_all(root / v, ec);
    if (ec) return fail(Error::fromErrno("remove", (root / v).string(), ec.value()));
    return {};
}

Status setActiveVersion(const std::filesystem::path& root, std::string_view v, std::optional<ChangeReason> reason) {
    return mutateRecorded(root, reason, [&](VersionsDoc& doc, bool existed) -> Status {
        if (!existed) return fail(errNoVersions());
        if (!doc.has(v)) return failf("unknown version {}", v);
        doc.active = std::string(v);
        return {};
    });
}

}  // namespace kl
