#pragma once
// What the admin API does with a logic's store from outside its runs: list it and empty it. Each
// opens a connection of its own for the one operation and closes it again.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

#include "common/error.hpp"

namespace kl {

struct StoreSize {
    std::size_t keys = 0;
    std::size_t bytes = 0;  // of the keys and the values (JSON text) as stored
};

// Sees one key and its value (JSON text); the views are valid during the call only.
using StoreVisitor = std::function<void(std::string_view key, std::string_view value)>;

// Reads the store at `path` in one snapshot: its size, then, when `wanted` says yes to it, every
// key with its value, in key order, through `visit`. Returns the size; a store that does not
// exist is empty. One value at a time is held in memory.
[[nodiscard]] Result<StoreSize> listStore(const std::filesystem::path& path,
                                          const std::function<bool(const StoreSize&)>& wanted,
                                          const StoreVisitor& visit);

// Removes every key of the store at `path` and gives the space back to the file system. Waits
// up to `busyTimeout` for a writer. Nothing to do when the store does not exist.
[[nodiscard]] Status emptyStore(const std::filesystem::path& path, std::chrono::milliseconds busyTimeout);

}  // namespace kl
