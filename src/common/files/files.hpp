#pragma once
// File helpers. Files that others read are replaced whole, durably: see writeFileAtomic.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

// Reads a whole file. Errors read like "open <path>: no such file or directory".
Result<std::string> readFile(const std::filesystem::path& path);

// Replaces <path> whole: writes <path>.tmp (0644), syncs it, renames it over <path> and syncs the
// folder. A reader sees the old or the new content, never a mix, and once this returns the new
// content survives a power cut. On any failure the temporary file is removed, <path> keeps its
// old content, and the error names <path> with the system's reason ("write <path>: no space left
// on device"). Only a failure to sync the folder comes after the rename: the new content is then
// in place, but may not survive a power cut. Writers of one path share the temporary name: their
// callers make them take turns.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data);

// Creates a folder and its missing parents with permissions 0755.
Status makeFolders(const std::filesystem::path& path);

// True when `name` can be used as one path element: not empty, not "." or "..",
// no separator and no NUL byte.
bool isSafePathElement(std::string_view name);

}  // namespace kl
