/*
 * Derives paths from the configuration path as text alone, without looking at the disk; each
 * result goes through cleanPath.
 */
#include "service/service_paths.hpp"
#include "service/file_names.hpp"

#include <filesystem>

namespace kl {

namespace {

std::string cleanPath(const std::filesystem::path& path) {
    // Normalizing turns "a//b/" into "a/b/", and the loop then drops the last slash. The size test
    // keeps the root "/" whole.
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // "config.yml" has an empty parent path, which becomes "." here.
    if (text.empty()) return ".";
    return text;
}

}  // namespace

std::string folderOf(const std::string& path) {
    return cleanPath(std::filesystem::path(path).parent_path());
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return cleanPath(std::filesystem::path(folder) / name);
}

ServicePaths servicePaths(const std::string& configPath) {
    ServicePaths paths;
    paths.baseFolder = folderOf(configPath);
    paths.logicsFolder = joinPath(paths.baseFolder, std::string(logicsFolderName));
    paths.stateFile = joinPath(paths.baseFolder, std::string(stateFileName));
    paths.testRunFolder = joinPath(paths.baseFolder, std::string(testRunsFolderName));
    return paths;
}

}  // namespace kl
