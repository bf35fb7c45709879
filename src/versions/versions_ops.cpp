/*
 * Most changes here are prepared and validated first, then handed to writeChange, which puts the
 * history line down before the file so that a failed write can be undone by taking the line back.
 * Removal goes through mutateVersions instead, because it cannot move the active version and has a
 * folder to put back on failure. The public functions that take a VersionsLock work inside the
 * caller's lock, while those that take a root path lock it themselves. The lock is not re-entrant,
 * so code already holding it must not call the second kind.
 */
#include "versions/versions_ops.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/files/files.hpp"
#include "common/timestamp.hpp"
#include "common/files/whole_folders.hpp"
#include "versions/semver.hpp"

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
        // is_directory follows links, so a link to a folder passes it and needs the second test.
        if (!it->is_directory(kindError) || it->is_symlink(kindError)) continue;
        std::string name = it->path().filename().string();
        if (isValidVersion(name)) names.push_back(std::move(name));
    }
    // A listing that broke off midway is dropped too: a partial one could make one of several
    // folders look like the only version, which reconcileVersions would then make active.
    if (ec) return std::nullopt;
    std::sort(names.begin(), names.end());
    return names;
}

VersionsMutation makeActive(std::string_view v) {
    return [v = std::string(v)](VersionsDoc& doc, bool existed) -> Status {
        // Tested before the lookup, since a missing file arrives as an empty document and would
        // otherwise be reported as an unknown version.
        if (!existed) return fail(errNoVersions());
        if (!doc.has(v)) return failf("unknown version {}", v);
        doc.active = v;
        return {};
    };
}

HistoryEntry historyEntry(const WrittenChange& change, const HistoryNote& note) {
    return HistoryEntry{.ts = formatRfc3339(nowUtcSeconds()), .from = change.activeBefore, .to = change.activeAfter,
                        .reason = std::string(reasonText(note.reason)), .undoes = note.undoes};
}

bool pathExists(const std::filesystem::path& path) {
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link still counts as present.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// Writes a prepared change, its history line first when `note` is given and the active version
// moves; the line is taken back when the file cannot be written.
Result<WrittenChange> writeChange(const VersionsLock& held, const VersionsChange& change,
                                  std::optional<HistoryNote> note) {
    WrittenChange written{.activeBefore = change.activeBefore, .activeAfter = change.doc.active, .line = std::nullopt};
    // An unset activeBefore differs from any version, so the first file of a logic gets a line.
    // Registering 1.1.0 while 1.0.0 stays active compares 1.0.0 with 1.0.0 and writes none.
    if (note && written.activeBefore != written.activeAfter) {
        auto line = appendHistory(held, historyEntry(written, *note));
        if (!line) return fail(line.error());
        written.line = *line;
    }
    // When both this write and taking the line back fail, the error carries both messages, because
    // the history then records a move that did not happen.
    if (Status stored = writeVersionsAtomic(held.root(), change.text); !stored) {
        if (written.line) {
            if (Status taken = takeBackHistory(held, *written.line); !taken) {
                return failf("{} (and its history line stays: {})", stored.error(), taken.error());
            }
        }
        return fail(stored.error());
    }
    return written;
}

}  // namespace

Result<WrittenChange> changeVersions(const VersionsLock& held, std::optional<HistoryNote> note,
                                     const VersionsMutation& mutate) {
    auto change = prepareMutation(held, mutate);
    if (!change) return fail(change.error());
    return writeChange(held, *change, note);
}

Status registerVersion(const VersionsLock& held, VersionEntry entry) {
    if (Status s = validVersion(entry.version); !s) return s;
    if (!isDir(held.root() / entry.version)) return failf("directory for {} does not exist", entry.version);
    if (!entry.installedAt) entry.installedAt = nowUtcSeconds();
    auto written = changeVersions(held, HistoryNote{ChangeReason::create, std::nullopt},
                                  [&](VersionsDoc& doc, bool existed) -> Status {
                                      if (doc.has(entry.version)) {
                                          return failf("version {} is already registered", entry.version);
                                      }
                                      // With 1.0.0 listed and active, registering 1.1.0 gives the
                                      // list 1.1.0, 1.0.0 and leaves 1.0.0 active.
                                      doc.versions.insert(doc.versions.begin(), entry);
                                      if (!existed) doc.active = entry.version;
                                      return {};
                                  });
    if (!written) return fail(written.error());
    return {};
}

void reconcileVersions(const VersionsLock& held) {
    const auto listed = versionFolders(held.root());
    if (!listed) return;
    const std::vector<std::string>& folders = *listed;
    // The outcome is dropped on purpose: a file left as it was is reported by the next load.
    (void)changeVersions(held, HistoryNote{ChangeReason::reconcile, std::nullopt},
                         [&](VersionsDoc& doc, bool existed) -> Status {
                             // With no folder, or with several, nothing tells which version should
                             // be active, so no file is made.
                             if (!existed && folders.size() != 1) return fail(errNoVersions());
                             bool appended = false;
                             for (const std::string& name : folders) {
                                 if (doc.has(name)) continue;
                                 doc.versions.push_back(VersionEntry{.version = name, .source = "unknown"});
                                 appended = true;
                             }
                             // The check at the top leaves exactly one folder in this case, so
                             // front() exists.
                             if (!existed) doc.active = folders.front();
                             // A complete file is left untouched, comments included.
                             if (existed && !appended) return fail(errNoVersions());
                             return {};
                         });
}

Result<VersionsDoc> reconcileWithHistory(const std::filesystem::path& root) {
    VersionsLock held(root);
    // Every folder is built or removed under this lock: what stands under a temporary name now
    // was left by a crash.
    removePartialFolders(root);
    reconcileVersions(held);
    // Loaded afresh because reconcileVersions reports nothing; the history is compared only with a
    // document that loads.
    auto doc = loadVersions(root);
    if (doc) recordExternalChange(held, doc->active);
    return doc;
}

Result<VersionsDoc> replaceVersions(const std::filesystem::path& root, std::string_view bytes) {
    VersionsLock held(root);
    auto change = prepareReplacement(held, bytes);
    if (!change) return fail(change.error());
    // If the old file is missing or does not parse, activeBefore is unset and a line is written
    // whichever version the new bytes name.
    if (auto written = writeChange(held, *change, HistoryNote{ChangeReason::activate, std::nullopt}); !written) {
        return fail(written.error());
    }
    return std::move(change->doc);
}

Status removeVersion(const std::filesystem::path& root, std::string_view v, std::string_view runningVersion) {
    if (Status s = validVersion(v); !s) return s;
    VersionsLock held(root);
    auto doc = loadVersions(root);
    if (!doc) return fail(doc.error());
    if (!doc->has(v)) return failf("unknown version {}", v);
    if (v == doc->active || v == runningVersion) return fail(errVersionInUse());

    const std::filesystem::path folder = root / v;
    std::optional<std::filesystem::path> aside;
    // A listed version whose folder has already gone skips this step and can still be dropped from
    // the file.
    if (pathExists(folder)) {
        auto moved = setAside(folder);
        if (!moved) return fail(moved.error());
        aside = *moved;
    }
    Status dropped = mutateVersions(held, [&](VersionsDoc& d, bool) -> Status {
        std::erase_if(d.versions, [&](const VersionEntry& e) { return e.version == v; });
        return {};
    });
    if (!dropped) {
        // The entry is still listed after a failed write, so its folder goes back under the old
        // name.
        if (aside && ::rename(aside->c_str(), folder.c_str()) != 0) {
            return failf("{} (and its folder stays at {}: {})", dropped.error(), aside->string(),
                         Error::fromErrno("rename", folder.string(), errno));
        }
        return dropped;
    }
    // The entry is already gone from the file here, so an error from removeTree does not mean the
    // version is still listed.
    return aside ? removeTree(*aside) : Status{};
}

// Choosing the version that is already active still rewrites the file but adds no history line.
Status setActiveVersion(const std::filesystem::path& root, std::string_view v) {
    VersionsLock held(root);
    auto written = changeVersions(held, HistoryNote{ChangeReason::activate, std::nullopt}, makeActive(v));
    if (!written) return fail(written.error());
    return {};
}

Result<WrittenChange> rollBackTo(const VersionsLock& held, std::string_view to, std::uint64_t undoes) {
    return changeVersions(held, HistoryNote{ChangeReason::rollback, undoes}, makeActive(to));
}

Status undoRollBack(const VersionsLock& held, const WrittenChange& rollback) {
    if (!rollback.activeBefore) return {};
    // No note is passed, so the restoration adds no line of its own. It comes before taking the
    // rollback's line back: if it fails, the line stays and still matches the file.
    auto restored = changeVersions(held, std::nullopt, makeActive(*rollback.activeBefore));
    if (!restored) return fail(restored.error());
    // There is no line when the rollback named the version that was already active.
    return rollback.line ? takeBackHistory(held, *rollback.line) : Status{};
}

}  // namespace kl
