#pragma once
// A throw-away copy of a logic's store, for a test run: the test sees the logic's real data, and
// whatever it writes goes away with the copy. The copy is one consistent snapshot, taken through
// SQLite's backup, even while the running logic writes to its store.
//
// Copies live in a folder of the service's own, which is emptied at every start: a copy that a
// kill left behind does not outlive the next start.

#include <filesystem>

#include "common/error.hpp"

namespace kl {

// Empties `folder`, creating it when it is missing.
[[nodiscard]] Status clearScratchFolder(const std::filesystem::path& folder);

class ScratchStore {
public:
    ScratchStore() = default;
    // A copy to be made at `path`; nothing is made yet.
    explicit ScratchStore(std::filesystem::path path) : path_(std::move(path)) {}

    // Copies the store at `store` to path(), replacing what was there. A store that does not
    // exist leaves nothing to copy (the original is never created). Errors read "copy store: ...".
    [[nodiscard]] Status copyFrom(const std::filesystem::path& store) const;

    // Removes the copy with its -wal and -shm files. Close every connection to it first.
    ~ScratchStore();
    ScratchStore(ScratchStore&& other) noexcept;
    ScratchStore& operator=(ScratchStore&& other) noexcept;
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    // The copy, for a run's store options.
    const std::filesystem::path& path() const { return path_; }

private:
    void remove();

    std::filesystem::path path_;
};

}  // namespace kl
