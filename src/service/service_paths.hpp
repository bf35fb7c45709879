#pragma once
// Where the service keeps its files: everything lives beside the configuration file.

#include <string>

namespace kl {

struct ServicePaths {
    std::string baseFolder;    // folder part of the config path, taken lexically; "." when it has none
    std::string logicsFolder;  // <base>/logics
    std::string stateFile;     // <base>/state.json
    std::string testRunFolder; // <base>/test-runs: test runs' copies of stores, emptied at start
};

ServicePaths servicePaths(const std::string& configPath);

// The folder part of a path, lexically and cleaned: "config.yml" -> ".", "a//b/c.yml" -> "a/b".
std::string folderOf(const std::string& path);
// Joins two path elements and cleans the result lexically: (".", "logics") -> "logics".
std::string joinPath(const std::string& folder, const std::string& name);

}  // namespace kl
