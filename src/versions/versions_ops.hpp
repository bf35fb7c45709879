#pragma once
// The changes the rest of the service makes to a logic's versions.yml. Each goes through
// mutateVersions, so it is serialised with every other writer of the same logic folder and
// refused when the result would not be a valid file. A change of the active version appends
// its line to the logic's history (history.hpp).

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.hpp"
#include "versions/history.hpp"
#include "versions/versions_doc.hpp"

namespace kl {

// Lists a new version first. Its folder must exist; an unset installation time becomes now
// (UTC, whole seconds). A logic without versions.yml gets one with this version active (a
// "create" in the history).
Status registerVersion(const std::filesystem::path& root, VersionEntry entry);

// Lists the version folders on disk that the file does not list yet (source "unknown"), in
// ascending byte order. A folder without versions.yml and with exactly one version folder
// gets a file naming it active. Never removes entries or changes `active`; failures are silent.
void reconcileVersions(const std::filesystem::path& root);

// reconcileVersions, then the history's check for an active version set outside the service
// (recordExternalChange). What boot and refresh do with a logic folder. Returns the versions
// file as it then reads, or why it does not read.
Result<VersionsDoc> reconcileWithHistory(const std::filesystem::path& root);

// writeVersionsRaw, with a history line ("activate") when the new text names another active
// version than the file it replaces.
Result<VersionsDoc> replaceVersions(const std::filesystem::path& root, std::string_view bytes);

// Drops version `v` and deletes its folder. Refused with errVersionInUse when `v` is the
// active version or `runningVersion` (empty when the logic is not running).
Status removeVersion(const std::filesystem::path& root, std::string_view v, std::string_view runningVersion);

// Makes the listed version `v` the active one; errNoVersions when there is no versions.yml.
// The history records the change with `reason`; with nullopt it records nothing (a caller that
// writes its own line, or sets a version back).
Status setActiveVersion(const std::filesystem::path& root, std::string_view v,
                        std::optional<ChangeReason> reason = ChangeReason::activate);

}  // namespace kl
