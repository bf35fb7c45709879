#include "admin/summary_cache.hpp"

#include <sys/stat.h>

#include "service/file_names.hpp"
#include "versions/versions_file.hpp"

namespace kl {

namespace {

// True when `path` is not a symbolic link (or does not exist): a watch on what a link points to
// would not see the link itself change.
bool notALink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode);
}

std::string join(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace

SummaryCache::Lookup::Lookup(SummaryCache& cache) : lock_(cache.mu_), cache_(cache) { cache_.takeInChanges(); }

const FolderSummary& SummaryCache::Lookup::folder(const std::string& root) {
    Entry& entry = cache_.entries_[root];
    if (!entry.fresh) cache_.read(root, entry);
    return entry.summary;
}

void SummaryCache::takeInChanges() {
    const bool complete = changes_.drain([this](const ChangeWatch::Notice& notice) { takeIn(notice); });
    if (complete) return;
    for (auto& [root, entry] : entries_) entry.fresh = false;
}

void SummaryCache::takeIn(const ChangeWatch::Notice& notice) {
    const auto owner = owners_.find(notice.id);
    if (owner == owners_.end()) return;
    const std::string root = owner->second;
    Entry& entry = entries_.at(root);
    if (notice.ended && notice.id == entry.folderWatch) return forget(root);  // the logic folder is gone
    if (notice.ended) {
        owners_.erase(owner);
        if (notice.id == entry.versionsWatch) entry.versionsWatch = -1;
        if (notice.id == entry.activeWatch) entry.activeWatch = -1;
        entry.fresh = false;
        return;
    }
    const std::string_view name = notice.name;
    const bool changed =
        name.empty() || notice.id == entry.versionsWatch ||
        (notice.id == entry.folderWatch && (name == versionsFileName || name == entry.summary.activeVersion)) ||
        (notice.id == entry.activeWatch && name == hubMarkerFileName);
    if (changed) entry.fresh = false;
}

// Each watch is set before what it guards is read, so that a change made while reading is
// reported and read again next time.
void SummaryCache::read(const std::string& root, Entry& entry) {
    entry.summary = FolderSummary{};
    const std::string versionsPath = join(root, versionsFileName);
    bool watched = notALink(root) && watch(root, entry.folderWatch, root, ChangeWatch::Kind::folder) &&
                   notALink(versionsPath);
    // A versions.yml that does not exist yet is seen arriving through the folder's watch.
    if (watched && !watch(root, entry.versionsWatch, versionsPath, ChangeWatch::Kind::file)) {
        watched = ::access(versionsPath.c_str(), F_OK) != 0;
    }
    auto doc = readVersionsDoc(root);
    if (!doc) {
        entry.summary.versionsError = doc.error().message();
        unwatch(entry.activeWatch);
        entry.fresh = watched;
        return;
    }
    const std::string activePath = join(root, doc->active);
    // An active folder that does not exist yet is seen arriving through the folder's watch.
    if (watched && !watch(root, entry.activeWatch, activePath, ChangeWatch::Kind::folder)) {
        watched = ::access(activePath.c_str(), F_OK) != 0;
    }
    auto marker = activeHasMarker(root, *doc);
    if (marker) {
        entry.summary.hubInstalled = *marker;
    } else {
        entry.summary.versionsError = marker.error().message();
    }
    entry.summary.activeVersion = std::move(doc->active);
    entry.summary.versions.reserve(doc->versions.size());
    for (VersionEntry& version : doc->versions) entry.summary.versions.push_back(std::move(version.version));
    entry.fresh = watched;
}

bool SummaryCache::watch(const std::string& root, int& slot, const std::string& path, ChangeWatch::Kind kind) {
    auto id = changes_.add(path, kind);
    if (!id) {
        unwatch(slot);
        return false;
    }
    if (*id == slot) return true;
    // The same file or folder reached from another logic's folder (through links) gives the
    // same id: its notices could not tell the two apart.
    if (owners_.contains(*id)) {
        unwatch(slot);
        return false;
    }
    unwatch(slot);
    slot = *id;
    owners_.emplace(*id, root);
    return true;
}

void SummaryCache::unwatch(int& slot) {
    if (slot < 0) return;
    owners_.erase(slot);
    changes_.remove(slot);
    slot = -1;
}

void SummaryCache::forget(const std::string& root) {
    Entry& entry = entries_.at(root);
    owners_.erase(entry.folderWatch);
    unwatch(entry.versionsWatch);
    unwatch(entry.activeWatch);
    entries_.erase(root);
}

}  // namespace kl
