/*
 * Creates a uniquely named temporary folder and removes it with its contents when the owning
 * object goes.
 */
#include "temp_folder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "cleanup.hpp"

namespace kl::bench {

Result<std::unique_ptr<TempFolder>> TempFolder::create() {
    // mkdtemp replaces the XXXXXX in place, so afterwards this string is the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "kl-e2e-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return failf("make a temporary folder: {}", std::strerror(errno));
    trackFolder(pattern);
    return std::unique_ptr<TempFolder>(new TempFolder(pattern));
}

// Untracking comes after the removal, so the folder stays tracked while it is being deleted.
TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    untrackFolder(path_);
}

}  // namespace kl::bench
