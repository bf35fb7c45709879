/*
 * Lists or empties a store file over a short-lived connection, without going through a run. Both
 * operations first check that the file exists and treat a missing one as an empty store, then open
 * it with a busy timeout. Listing measures and visits under one read transaction; emptying commits
 * its deletion first and only then tries to shrink the file.
 */
#include "logic/store/store_admin.hpp"

#include <system_error>

#include "common/sqlite_db.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// Readers of a WAL database never wait for its writer; this covers a checkpoint or recovery.
constexpr std::chrono::milliseconds readBusyTimeout{5000};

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

[[nodiscard]] Result<StoreSize> measure(SqliteDb& db) {
    // SQLite's length() counts characters in text but bytes in a blob, hence the casts: in UTF-8
    // "é" counts 2, not 1. SUM over no rows is NULL, which COALESCE turns into 0.
    auto size = db.prepare(
        "SELECT count(*), COALESCE(SUM(length(CAST(key AS BLOB)) + length(CAST(value AS BLOB))), 0) FROM entries");
    if (!size) return fail(size.error());
    auto row = size->step();
    if (!row) return fail(row.error());
    return StoreSize{static_cast<std::size_t>(size->columnInt(0)), static_cast<std::size_t>(size->columnInt(1))};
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

// The size and the entries, in one read transaction so they agree.
[[nodiscard]] Status readListing(SqliteDb& db, const std::function<bool(const StoreSize&)>& wanted,
                                 const StoreVisitor& visit, StoreSize& size) {
    // A plain BEGIN takes no snapshot yet; the first SELECT, in measure(), does, and
    // visitEntries() then reads from the same one.
    if (Status begun = db.exec("BEGIN"); !begun) return begun;
    auto measured = measure(db);
    Status read = measured ? Status{} : Status(fail(measured.error()));
    if (read) {
        size = *measured;
        if (wanted(size)) read = visitEntries(db, visit);
    }
    (void)db.exec("COMMIT");
    return read;
}

}  // namespace

Result<StoreSize> listStore(const fs::path& path, const std::function<bool(const StoreSize&)>& wanted,
                            const StoreVisitor& visit) {
    if (!storeExists(path)) return StoreSize{};
    auto db = openExisting(path, readBusyTimeout);
    if (!db) return fail(db.error());
    StoreSize size;
    if (Status read = readListing(*db, wanted, visit, size); !read) return wrapped("read store", read.error());
    return size;
}

Status emptyStore(const fs::path& path, std::chrono::milliseconds busyTimeout) {
    if (!storeExists(path)) return {};
    auto db = openExisting(path, busyTimeout);
    if (!db) return fail(db.error());
    // BEGIN IMMEDIATE takes the write lock before anything is deleted, so waiting for another
    // writer happens there. The byte total in usage is reset in the transaction that deletes the
    // entries, so no reader sees one change without the other.
    Status emptied = db->exec(
        "PRAGMA synchronous=FULL;"
        "BEGIN IMMEDIATE; DELETE FROM entries; UPDATE usage SET bytes = 0; COMMIT;");
    if (!emptied) {
        if (db->inTransaction()) (void)db->exec("ROLLBACK");
        return wrapped("empty store", emptied.error());
    }
    // The keys are gone either way; shrinking the file is a courtesy that may wait for a reader.
    (void)db->exec("VACUUM; PRAGMA wal_checkpoint(TRUNCATE);");
    return {};
}

}  // namespace kl
