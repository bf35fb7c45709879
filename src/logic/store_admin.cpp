/*
 * Reads or clears a store's entries from outside a run, each time over a connection that closes
 * when the function returns. Listing counts the keys and decides from that count whether to visit
 * them, all under one transaction; emptying deletes in a write transaction, then tries to compact
 * the file.
 */
#include "logic/store_admin.hpp"

#include <system_error>

#include "common/sqlite_db.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Readers of a WAL database never wait for its writer; this covers a checkpoint or recovery.
constexpr std::chrono::milliseconds readBusyTimeout{5000};

// The error_code overload does not throw; a check that fails gives false, and the callers then
// treat the store as missing.
bool storeExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

[[nodiscard]] Result<SqliteDb> openExisting(const fs::path& path, std::chrono::milliseconds busyTimeout) {
    auto db = SqliteDb::open(path, SqliteDb::OpenMode::existingOnly);
    if (!db) return wrapped("open store", db.error());
    db->setBusyTimeout(busyTimeout);
    return db;
}

[[nodiscard]] Result<std::size_t> countKeys(SqliteDb& db) {
    auto count = db.prepare("SELECT count(*) FROM entries");
    if (!count) return fail(count.error());
    auto row = count->step();
    // An aggregate without GROUP BY gives exactly one row even for an empty table, so only an
    // error needs checking.
    if (!row) return fail(row.error());
    return static_cast<std::size_t>(count->columnInt(0));
}

[[nodiscard]] Status visitEntries(SqliteDb& db, const StoreVisitor& visit) {
    auto all = db.prepare("SELECT key, value FROM entries ORDER BY key");
    if (!all) return fail(all.error());
    for (;;) {
        auto row = all->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        visit(all->columnText(0), all->columnText(1));
    }
}

// The count and the entries, in one read transaction so they agree.
[[nodiscard]] Status readListing(SqliteDb& db, std::size_t maxKeys, const StoreVisitor& visit, std::size_t& count) {
    if (Status begun = db.exec("BEGIN"); !begun) return begun;
    auto counted = countKeys(db);
    Status read = counted ? Status{} : Status(fail(counted.error()));
    if (read) {
        count = *counted;
        // With maxKeys 100, a store of 101 keys visits nothing but still returns 101, so a result
        // above maxKeys tells the caller that the entries were left out.
        if (count <= maxKeys) read = visitEntries(db, visit);
    }
    (void)db.exec("COMMIT");
    // Reached on failure too, so the transaction is ended either way; it wrote nothing, so the
    // COMMIT's own result is dropped.
    return read;
}

}  // namespace

Result<std::size_t> listStore(const fs::path& path, std::size_t maxKeys, const StoreVisitor& visit) {
    if (!storeExists(path)) return 0;
    auto db = openExisting(path, readBusyTimeout);
    if (!db) return fail(db.error());
    std::size_t count = 0;
    if (Status read = readListing(*db, maxKeys, visit, count); !read) return wrapped("read store", read.error());
    return count;
}

Status emptyStore(const fs::path& path, std::chrono::milliseconds busyTimeout) {
    if (!storeExists(path)) return {};
    auto db = openExisting(path, busyTimeout);
    if (!db) return fail(db.error());
    Status emptied = db->exec(
        "PRAGMA synchronous=FULL;"
        "BEGIN IMMEDIATE; DELETE FROM entries; UPDATE usage SET bytes = 0; COMMIT;");
    if (!emptied) {
        // When BEGIN IMMEDIATE itself failed, say on a timeout, no transaction is open and there
        // is nothing to roll back.
        if (db->inTransaction()) (void)db->exec("ROLLBACK");
        return wrapped("empty store", emptied.error());
    }
    // The keys are gone either way; shrinking the file is a courtesy that may wait for a reader.
    (void)db->exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
    return {};
}

}  // namespace kl
