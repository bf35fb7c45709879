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
// Size: the limit counts what each entry takes in SQLite's pages (store_charge.hpp), so that it
// bounds the file; a write that would take the total past it fails before it writes, leaving the
// call's other writes as they are. The total is kept in the database itself, in the same
// transactions as the writes it counts. The WAL is cut back after every call that made it grow
// past half a MiB, so store.db with its WAL stays within about 1.1 times the limit plus that.
//
// One thread at a time: the starting thread while the script's top level runs, then the run's task.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "common/memory_meter.hpp"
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
    // Run before each attempt to open the database, when set; its error is the access's. A test
    // run makes its copy of the logic's store here, so that a run that never uses the store
    // never reads it.
    std::function<Status()> prepare;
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
    // Every key in ascending byte order. Valid until the next access or releaseKeys(), and
    // charged to `memory` until then; a list that does not fit under its limit fails with
    // storeOutOfMemory().
    [[nodiscard]] Result<const std::vector<std::string>*> keys(const std::shared_ptr<MemoryMeter>& memory);
    // Lets go of the list that keys() gave, and of its charge.
    void releaseKeys();

    // Ends the current call's transaction, if it has one: commits when the call completed, rolls
    // back otherwise (a Lua error, a time-out, a fault). An error means the call's writes are lost.
    [[nodiscard]] Status endCall(CallOutcome outcome);

    // Closes the database; a transaction still open is rolled back.
    void close();

    // The charges of the entries as the current transaction sees them (as last committed
    // outside one).
    std::size_t usedBytes() const { return used_; }
    const StoreOptions& options() const { return options_; }

private:
    [[nodiscard]] Status open();
    [[nodiscard]] Status begin();
    [[nodiscard]] Result<std::size_t> storedCharge(std::string_view key);
    void trimWal();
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
    MemoryCharge keysCharge_;
};

// The error of a key list that would take the logic past its memory limit.
const Error& storeOutOfMemory();

// The store of the logic in `logicDir`.
std::filesystem::path storePath(const std::filesystem::path& logicDir);

}  // namespace kl
