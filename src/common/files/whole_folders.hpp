#pragma once
// Folders that appear and go whole. A new folder is built under a temporary name beside its
// final place and renamed into place once complete; a folder to remove is first renamed out of
// the way and then deleted. Nobody listing the parent ever sees a half folder under its real
// name. The temporary names begin with ".partial-": what a crash leaves under such a name is
// debris for removePartialFolders.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kl {

inline constexpr std::string_view partialFolderPrefix = ".partial-";

class FolderBuild {
public:
    // Creates an empty folder "<parent>/.partial-XXXXXX" (0755) to build in.
    static Result<FolderBuild> begin(const std::filesystem::path& parent);

    FolderBuild(FolderBuild&& other) noexcept;
    FolderBuild& operator=(FolderBuild&&) = delete;
    // Removes the folder with everything in it, unless it was finished.
    ~FolderBuild();

    const std::filesystem::path& path() const { return path_; }

    // Writes a new file into the folder (0644) and syncs it.
    Status addFile(std::string_view name, std::string_view data);

    // Syncs the folder, renames it to "<parent>/<name>" and syncs the parent. Refused with the
    // errno EEXIST when something stands there already: it is never replaced.
    Status finish(std::string_view name);

private:
    explicit FolderBuild(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;  // empty once finished or moved from
};

// Renames `folder` to "<parent>/.partial-<name>" (replacing debris of that name), where nobody
// lists it, and returns that path: the first step of a removal that can still be undone by
// renaming it back.
Result<std::filesystem::path> setAside(const std::filesystem::path& folder);

// Deletes a folder with everything in it; a folder that is already gone is no error.
Status removeTree(const std::filesystem::path& folder);

// Deletes every "<parent>/.partial-*" folder. Only safe while nothing builds or removes in
// `parent`: its callers hold the lock that every builder holds.
void removePartialFolders(const std::filesystem::path& parent);

}  // namespace kl
