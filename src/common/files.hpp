#pragma once
// File helpers. Files that others read are replaced whole: written to "<path>.tmp" and
// renamed over the target, so a reader sees the old or the new content, never a mix.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

// Reads a whole file. Errors read like "open <path>: no such file or directory".
Result<std::string> readFile(const std::filesystem::path& path);

struct AtomicWriteOptions {
    // Flush the temporary file to stable storage before the rename, so the new content
    // survives a power loss once the call returns.
    bool sync = false;
};

// Writes <path>.tmp (0644) and renames it over <path>. On failure the previous file is untouched.
Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, AtomicWriteOptions options = {});

// Creates a folder and its missing parents with permissions 0755.
Status makeFolders(const std::filesystem::path& path);

// True when `name` can be used as one path element: not empty, not "." or "..",
// no separator and no NUL byte.
bool isSafePathElement(std::string_view name);

}  // namespace kl
