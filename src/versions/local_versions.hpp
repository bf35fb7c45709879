#pragma once
// Versions made on this machine: a new logic's first version, and forks of a Hub-installed
// version whose script was edited. Neither starts, stops or restarts the logic. Both run under
// the logic's versions lock, build the new folder under a temporary name (whole_folders.hpp)
// and rename it into place before registering it; when the registration fails the folder goes
// again, so a failure leaves no version folder behind.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

inline constexpr std::string_view firstLocalVersion = "0.1.0";

// Gives the logic folder `root` the version 0.1.0 with a script (the flat-layout script beside
// config.yml when there is one, else a one-line stub), a manifest and its versions.yml row.
// Does nothing when `root` already has a versions.yml that loads.
Status createLocalVersion(const std::filesystem::path& root, std::string_view name, std::string_view description,
                          std::string_view scriptExt);

// Copies `sourceDir` (a version folder of `root`) into a new version "<base>+local.<n>" with
// `script` as its script, registers it and makes it active, in one write of versions.yml.
// Returns the new version.
Result<std::string> forkLocalVersion(const std::filesystem::path& root, const std::filesystem::path& sourceDir,
                                     std::string_view scriptExt, std::string_view script);

}  // namespace kl
