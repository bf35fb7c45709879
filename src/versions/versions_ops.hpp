#pragma once
// The changes the rest of the service makes to a logic's versions. Each runs under the logic's
// versions lock (versions_lock.hpp), so it is serialised with every other writer of the same
// logic folder, and is refused when the result would not be a valid file. A change of the active
// version writes its line into the logic's history (history.hpp) before the file, and takes the
// line back when the file cannot be written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/files/line_append.hpp"
#include "versions/history.hpp"
#include "versions/versions_doc.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

// How a change of the active version goes into the history.
struct HistoryNote {
    ChangeReason reason;
    std::optional<std::uint64_t> undoes;  // rollback lines: the line they undid
};

// A change as written: the active version before (none when there was no file that parses) and
// after, and the history line that records it, when the active version moved and a note was given.
struct WrittenChange {
    std::optional<std::string> activeBefore;
    std::string activeAfter;
    std::optional<AppendedLine> line;
};

// prepareMutation, then the write; with `note`, a move of the active version is written into the
// history first (see above).
Result<WrittenChange> changeVersions(const VersionsLock& held, std::optional<HistoryNote> note,
                                     const VersionsMutation& mutate);

// Lists a new version first. Its folder must exist; an unset installation time becomes now
// (UTC, whole seconds). A logic without versions.yml gets one with this version active (a
// "create" in the history).
Status registerVersion(const VersionsLock& held, VersionEntry entry);

// Lists the version folders on disk that the file does not list yet (source "unknown"), in
// ascending byte order. A folder without versions.yml and with exactly one version folder
// gets a file naming it active. Never removes entries or changes `active`; failures are silent.
void reconcileVersions(const VersionsLock& held);

// Under the lock: removes folders that a crash left under a temporary name (whole_folders.hpp),
// reconcileVersions, then the history's check for an active version set outside the service
// (recordExternalChange). What boot and refresh do with a logic folder. Returns the versions
// file as it then reads, or why it does not read.
Result<VersionsDoc> reconcileWithHistory(const std::filesystem::path& root);

// Replaces versions.yml with `bytes` after validating them, with a history line ("activate")
// when they name another active version than the file they replace.
Result<VersionsDoc> replaceVersions(const std::filesystem::path& root, std::string_view bytes);

// Drops version `v` and deletes its folder. Refused with errVersionInUse when `v` is the
// active version or `runningVersion` (empty when the logic is not running). The folder is
// renamed out of the way first, so that no reconciliation lists it again while it goes.
Status removeVersion(const std::filesystem::path& root, std::string_view v, std::string_view runningVersion);

// Makes the listed version `v` the active one ("activate" in the history); errNoVersions when
// there is no versions.yml.
Status setActiveVersion(const std::filesystem::path& root, std::string_view v);

// Makes `to` active with a "rollback" line that undoes history line `undoes`.
Result<WrittenChange> rollBackTo(const VersionsLock& held, std::string_view to, std::uint64_t undoes);

// Sets back the active version that rollBackTo changed and takes its line back: for a rollback
// whose version the running logic could not load.
Status undoRollBack(const VersionsLock& held, const WrittenChange& rollback);

}  // namespace kl
