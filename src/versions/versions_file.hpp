#pragma once
// The versions.yml file of a logic folder: loading, the atomic rewrite, and the validated new
// content of a change or of a raw replacement. Every writer of one logic folder holds its lock
// (versions_lock.hpp) from reading to renaming; readers take no lock and rely on the rename
// being atomic.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "service/file_names.hpp"
#include "versions/versions_doc.hpp"
#include "versions/versions_errors.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

// The two comment lines that open every rewritten versions.yml.
inline constexpr std::string_view versionsHeader =
    "# Set `active` to one of the listed versions and save, then stop and\n"
    "# start the logic for it to take effect. Version directories are immutable.\n";

// True when `path` exists (symbolic links followed) and is a folder; false on any failure.
bool isDir(const std::filesystem::path& path);

// The validated document of `root`/versions.yml whose active folder exists. errNoVersions
// when the file does not exist; other read errors are returned unchanged.
Result<VersionsDoc> loadVersions(const std::filesystem::path& root);

// What a logic summary reads from the disk: the document that loadVersions(root) gives, and
// whether the active version's folder holds the Hub-installed marker (hasMarker). The marker
// is tested first, since reaching it proves the folder exists: a version installed from the
// Hub then costs one file system call fewer.
struct VersionsWithMarker {
    VersionsDoc doc;
    bool hubInstalled = false;
};
Result<VersionsWithMarker> loadVersionsWithMarker(std::string_view root);
// Its two steps, for a caller that acts in between: the validated document of
// `root`/versions.yml, its active folder not looked at; then whether that folder holds the
// marker, or the error that loadVersions gives when it is not a folder.
Result<VersionsDoc> readVersionsDoc(std::string_view root);
Result<bool> activeHasMarker(std::string_view root, const VersionsDoc& doc);

// Replaces `root`/versions.yml with `bytes` (writeFileAtomic: synced, renamed, the folder synced).
// On any failure the previous file is left as it was. Callers hold the lock.
Status writeVersionsAtomic(const std::filesystem::path& root, std::string_view bytes);

// Changes the document in place; `existed` says whether versions.yml existed. Returning an
// error writes nothing.
using VersionsMutation = std::function<Status(VersionsDoc& doc, bool existed)>;

// A validated new content of versions.yml, not written yet.
struct VersionsChange {
    std::optional<std::string> activeBefore;  // the file's active version; none without a file that parses
    VersionsDoc doc;                          // the document after the change
    std::string text;                         // what the file is to hold
};

// Reads and validates the file (an absent file gives an empty document), applies `mutate` and
// validates the result: the file text of the change, with the header.
Result<VersionsChange> prepareMutation(const VersionsLock& held, const VersionsMutation& mutate);

// Validates `bytes` as a whole new versions.yml, kept byte for byte (no header added).
Result<VersionsChange> prepareReplacement(const VersionsLock& held, std::string_view bytes);

// prepareMutation, then the write.
Status mutateVersions(const VersionsLock& held, const VersionsMutation& mutate);

}  // namespace kl
