#pragma once
// One mutual-exclusion lock per logic folder, held by every operation that writes the logic's
// versions: versions.yml, its version folders and its history. The table is keyed by the exact
// path text callers pass; every caller builds the logic folder path the same way (logics folder
// joined with the name), so one logic meets one lock. Entries live as long as the process.

#include <filesystem>
#include <mutex>

namespace kl {

// The lock of the logic folder `root`, created on first use. Not re-entrant.
std::mutex& vlock(const std::filesystem::path& root);

// Holds the versions lock of `root` for as long as it lives. Functions that take one as an
// argument run under it and never take the lock themselves, so that one operation can be made
// of several steps (build a folder, register it, make it active) that no other writer of the
// logic comes between.
class VersionsLock {
public:
    explicit VersionsLock(std::filesystem::path root) : root_(std::move(root)), guard_(vlock(root_)) {}
    VersionsLock(const VersionsLock&) = delete;
    VersionsLock& operator=(const VersionsLock&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    const std::filesystem::path root_;
    std::lock_guard<std::mutex> guard_;
};

}  // namespace kl
