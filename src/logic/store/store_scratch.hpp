#pragma once
// A throw-away copy of a logic's store, for a test run: the test sees the logic's real data, and
// whatever it writes goes away with the copy. The copy is one consistent snapshot, taken through
// SQLite's backup, even while the running logic writes to its store.

#include <filesystem>

#include "common/error.hpp"

namespace kl {

class ScratchStore {
public:
    // Copies the store at `store` into a new file in `folder`. A store that does not exist
    // gives an empty copy; the original is never created.
    [[nodiscard]] static Result<ScratchStore> copyOf(const std::filesystem::path& store,
                                                     const std::filesystem::path& folder =
                                                         std::filesystem::temp_directory_path());

    // Removes the copy with its -wal and -shm files. Close every connection to it first.
    ~ScratchStore();
    ScratchStore(ScratchStore&& other) noexcept;
    ScratchStore& operator=(ScratchStore&& other) noexcept;
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    // The copy, for a run's store options.
    const std::filesystem::path& path() const { return path_; }

private:
    explicit ScratchStore(std::filesystem::path path) : path_(std::move(path)) {}
    void remove();

    std::filesystem::path path_;
};

}  // namespace kl
