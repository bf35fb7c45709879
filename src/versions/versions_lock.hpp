#pragma once
// One mutual-exclusion lock per logic folder, serialising the writers of its versions.yml.
// The table is keyed by the exact path text callers pass; every caller builds the logic
// folder path the same way (logics folder joined with the name), so one logic meets one lock.
// Entries live as long as the process.

#include <filesystem>
#include <mutex>

namespace kl {

// The lock of the logic folder `root`, created on first use. Not re-entrant.
std::mutex& vlock(const std::filesystem::path& root);

}  // namespace kl
