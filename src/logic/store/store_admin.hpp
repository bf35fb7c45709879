#pragma once
// What the admin API does with a logic's store from outside its runs: list it and empty it. Each
// opens a connection of its own for the one operation and closes it again.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace kl {

struct StoreEntry {
    std::string key;
    std::string value;  // JSON text
};

struct StoreListing {
    std::size_t count = 0;
    std::vector<StoreEntry> entries;  // in key order; empty when count is past the listing's bound
};

// Every key and value of the store at `path`, read as one snapshot, when it holds at most
// `maxKeys` keys; otherwise only the count. A store that does not exist is empty.
[[nodiscard]] Result<StoreListing> listStore(const std::filesystem::path& path, std::size_t maxKeys);

// Removes every key of the store at `path` and gives the space back to the file system. Waits
// up to `busyTimeout` for a writer. Nothing to do when the store does not exist.
[[nodiscard]] Status emptyStore(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout);

}  // namespace kl
