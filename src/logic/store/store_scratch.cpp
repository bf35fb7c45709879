#include "logic/store/store_scratch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>
#include <utility>

#include "common/sqlite_db.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Long enough for a logic that is writing to let the copy in between two of its calls.
constexpr std::chrono::milliseconds sourceBusyTimeout{5000};

[[nodiscard]] Result<fs::path> makeTempFile(const fs::path& folder) {
    std::string pattern = (folder / "kl-store-XXXXXX.db").string();
    const int fd = ::mkstemps(pattern.data(), 3);
    if (fd < 0) return fail(Error::fromErrno("create", pattern, errno));
    ::close(fd);
    return fs::path(pattern);
}

[[nodiscard]] Status copyInto(const fs::path& store, const fs::path& copy) {
    auto from = SqliteDb::open(store, SqliteDb::OpenMode::existingOnly);
    if (!from) return wrapped("open store", from.error());
    from->setBusyTimeout(sourceBusyTimeout);
    auto to = SqliteDb::open(copy, SqliteDb::OpenMode::existingOnly);
    if (!to) return wrapped("open copy", to.error());
    if (Status copied = backupDatabase(*from, *to); !copied) return wrapped("copy store", copied.error());
    return {};
}

}  // namespace

Result<ScratchStore> ScratchStore::copyOf(const fs::path& store, const fs::path& folder) {
    auto file = makeTempFile(folder);
    if (!file) return fail(file.error());
    ScratchStore scratch(std::move(*file));
    std::error_code ec;
    // An empty file is an empty database to SQLite.
    if (!fs::exists(store, ec)) return scratch;
    if (Status copied = copyInto(store, scratch.path_); !copied) return fail(copied.error());
    return scratch;
}

ScratchStore::~ScratchStore() { remove(); }

ScratchStore::ScratchStore(ScratchStore&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchStore& ScratchStore::operator=(ScratchStore&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
    }
    return *this;
}

void ScratchStore::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path_.string() + suffix, ignored);
    path_.clear();
}

}  // namespace kl
