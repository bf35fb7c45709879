/*
 * Makes a snapshot of a store at a path of its own and deletes it when the owning object goes
 * away. The path is the whole ownership state: a non-empty one names files to remove, and a move
 * hands that duty on.
 */
#include "logic/store/store_scratch.hpp"

#include <string>
#include <system_error>
#include <utility>

#include "common/sqlite_db.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Long enough for a logic that is writing to let the copy in between two of its calls.
constexpr std::chrono::milliseconds sourceBusyTimeout{5000};

[[nodiscard]] Status copyInto(const fs::path& store, const fs::path& copy) {
    // The source is opened first, so when that fails no file has been created for the copy.
    auto from = SqliteDb::open(store, SqliteDb::OpenMode::existingOnly);
    if (!from) return wrapped("open store", from.error());
    from->setBusyTimeout(sourceBusyTimeout);
    auto to = SqliteDb::open(copy, SqliteDb::OpenMode::createIfMissing);
    if (!to) return wrapped("open copy", to.error());
    return backupDatabase(*from, *to);
}

}  // namespace

Status clearScratchFolder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(Error::fromErrno("remove", folder.string(), ec.value()));
    fs::create_directories(folder, ec);
    if (ec) return fail(Error::fromErrno("create", folder.string(), ec.value()));
    return {};
}

Status ScratchStore::copyFrom(const fs::path& store) const {
    std::error_code ec;
    // Nothing to copy: the run's store begins empty, as the logic's own would.
    if (!fs::exists(store, ec)) return {};
    if (Status copied = copyInto(store, path_); !copied) return wrapped("copy store", copied.error());
    return {};
}

ScratchStore::~ScratchStore() { remove(); }

// The exchange empties the source's path, so its destructor removes nothing and the files have one
// owner.
ScratchStore::ScratchStore(ScratchStore&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchStore& ScratchStore::operator=(ScratchStore&& other) noexcept {
    // Without this check a self-assignment would delete the copy and lose its path.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void ScratchStore::remove() {
    // With an empty path the loop would build bare names such as "-wal" and look for them in the
    // working directory.
    if (path_.empty()) return;
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path_.string() + suffix, ignored);
    path_.clear();
}

}  // namespace kl
