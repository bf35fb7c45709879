#pragma once
// A run's handle on its logic's store: one SQLite database, store.db in the logic's folder, that
// keeps keys and their values (JSON text, as the value bridge writes it) across stops, crashes
// and restarts.
//
// Each call into the script is one transaction. The transaction begins at the call's first
// store access (so a call that never touches the store costs nothing) and ends with the call:
// endCall commits when the call completed and rolls back otherwise (a Lua error, a time-out, a
// crash). Reads within a call see its own writes.
//
// The database is opened at the run's first access and closed when the run ends, so a logic that
// never uses its store has no store.db. Each run has a connection of its own; while two runs of one
// logic hold one (a reload), their transactions take turns through SQLite's write lock, waiting up
// to the busy timeout, after which the access fails. Transactions take the write lock at their
// start, so a call never finds, halfway through, that another run's commit has made its reads
// stale.
//
// Durability: WAL with synchronous=FULL. Every commit is on stable storage before the call's
// endCall returns, so a committed call survives a crash of the process and a power cut alike.
//
// Size: the limit counts the bytes of every key and value as stored; a write that would take the
// total past it fails before it writes, leaving the call's other writes as they are. The total is
// kept in the database itself, in the same transactions as the writes it counts.
//
// One thread at a time: the starting thread while the script's top level runs, then the run's task.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/script_call.hpp"
#include "common/sqlite_db.hpp"
#include "service/file_names.hpp"

namespace kl {

inline constexpr std::size_t maxStoreKeyBytes = 256;

struct StoreOptions {
    std::filesystem::path path;
    std::size_t limitBytes = 0;
    // How long an access waits for another connection's write lock.
    std::chrono::milliseconds busyTimeout{0};
    // Whether each commit is synced to stable storage (synchronous=FULL). Runs always sync; the
    // other mode (NORMAL: survives a crash of the process, a power cut may lose the last
    // commits) is there for the benchmark that shows what syncing costs.
    bool syncEachCommit = true;
};

class LogicStore {
public:
    explicit LogicStore(StoreOptions options) : options_(std::move(options)) {}

    // The value of `key` (its JSON text), or nullptr when there is none. Valid until the next
    // access.
    [[nodiscard]] Result<const std::string*> get(std::string_view key);
    // Sets `key` to the JSON text `json`. Fails, changing nothing, when the store would pass its limit.
    [[nodiscard]] Status set(std::string_view key, std::string_view json);
    // Removes `key`; nothing when there is none.
    [[nodiscard]] Status remove(std::string_view key);
    // Every key in ascending byte order. Valid until the next access.
    [[nodiscard]] Result<const std::vector<std::string>*> keys();

    // Ends the current call's transaction, if it has one: commits when the call completed, rolls
    // back otherwise (a Lua error, a time-out, a fault). An error means the call's writes are lost.
    [[nodiscard]] Status endCall(CallOutcome outcome);

    // Closes the database; a transaction still open is rolled back.
    void close();

    // The bytes of keys and values as the current transaction sees them (as last committed
    // outside one).
    std::size_t usedBytes() const { return used_; }
    const StoreOptions& options() const { return options_; }

private:
    [[nodiscard]] Status open();
    [[nodiscard]] Status begin();
    [[nodiscard]] Result<std::size_t> storedBytes(std::string_view key);
    // Keeps the error; notes when SQLite has rolled the whole transaction back because of it.
    [[nodiscard]] std::unexpected<Error> failed(const Error& error);
    [[nodiscard]] std::unexpected<Error> openFailed(const Error& error) const;
    void rollback();
    void releaseBuffers();

    StoreOptions options_;
    SqliteDb db_;
    // Prepared once per connection; declared after the connection, so they go first.
    struct Statements {
        SqliteStatement begin, commit, rollback;
        SqliteStatement readUsage, writeUsage;
        SqliteStatement get, size, put, remove, keys;
    } sql_;
    bool inCall_ = false;   // the current call has begun a transaction
    bool dirty_ = false;    // ... and written to it
    bool lost_ = false;     // SQLite rolled the call's transaction back after a failure
    std::size_t used_ = 0;
    std::size_t usedAtBegin_ = 0;
    std::string value_;
    std::vector<std::string> keys_;
};

// The store of the logic in `logicDir`.
std::filesystem::path storePath(const std::filesystem::path& logicDir);

}  // namespace kl
