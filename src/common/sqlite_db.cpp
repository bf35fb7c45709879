/*
 * Wraps SQLite connections, prepared statements and whole-database backups, turning result codes
 * into Status and Result values. A connection is opened first, statements are prepared from it,
 * and each is then bound, stepped and reset for its next use. Busy and locked codes become one
 * shared sentinel on every path, while other failures carry SQLite's text. Handles are owned by
 * unique_ptr members whose deleters finalize or close them.
 */
#include "common/sqlite_db.hpp"

#include <limits>
#include <thread>

#include <sqlite3.h>

namespace kl {

namespace {

// A failed call's error, with SQLite's message for the connection.
Error sqliteError(sqlite3* db, int rc) {
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return sqliteBusy();
    // SQLite gives no handle when it cannot allocate one, so the generic text for the code stands
    // in for the connection's message.
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    return Error(message != nullptr ? message : sqlite3_errstr(rc));
}

// How long a backup waits for the source, a step at a time, when a writer holds it.
constexpr std::chrono::milliseconds backupBusyWait{5000};
constexpr std::chrono::milliseconds backupBusyStep{10};

}  // namespace

const Error& sqliteBusy() {
    static const Error error = Error::sentinel("database is locked");
    return error;
}

void SqliteStatement::Finalize::operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }

Status SqliteStatement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return fail(sqliteError(db_, rc));
}

Status SqliteStatement::bindText(int index, std::string_view text) {
    // SQLite takes the length as an int, so a longer text is refused before the cast can change
    // its size.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return fail("text too long to bind");
    return check(sqlite3_bind_text(stmt_.get(), index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
}

Status SqliteStatement::bindInt(int index, std::int64_t value) {
    return check(sqlite3_bind_int64(stmt_.get(), index, value));
}

Result<bool> SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_.get());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The statement's own error code; a reset leaves the connection's message in place.
    Error error = sqliteError(db_, rc);
    sqlite3_reset(stmt_.get());
    return fail(std::move(error));
}

Status SqliteStatement::run() {
    Result<bool> stepped = step();
    // The reset comes before the result is looked at, so a failed run also leaves the statement
    // ready. It clears the bindings too: bind every parameter again before the next run.
    reset();
    if (!stepped) return fail(stepped.error());
    return {};
}

std::string_view SqliteStatement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
    // An SQL NULL gives an empty view, which the caller cannot tell from an empty text.
    if (text == nullptr) return {};
    // The size is asked for after the text, because fetching the text may convert the column and
    // so change its byte count.
    return {text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column))};
}

std::int64_t SqliteStatement::columnInt(int column) const { return sqlite3_column_int64(stmt_.get(), column); }

void SqliteStatement::reset() {
    sqlite3_reset(stmt_.get());
    sqlite3_clear_bindings(stmt_.get());
}

// With statements still unfinalized, sqlite3_close_v2 puts off freeing the connection until the
// last of them is finalized.
void SqliteDb::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<SqliteDb> SqliteDb::open(const std::filesystem::path& path, OpenMode mode) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::createIfMissing) flags |= SQLITE_OPEN_CREATE;
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    SqliteDb db(raw);  // a failed open still gives a handle to close
    // The error is built while db still owns the handle; db closes it on return.
    if (rc != SQLITE_OK) return fail(sqliteError(raw, rc));
    // Keeps results to primary codes, which the comparisons with SQLITE_BUSY and SQLITE_LOCKED
    // need; an extended code such as SQLITE_BUSY_SNAPSHOT would match neither.
    sqlite3_extended_result_codes(raw, 0);
    return db;
}

Status SqliteDb::exec(const char* sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        sqlite3_free(message);
        return fail(sqliteBusy());
    }
    Error error(message != nullptr ? message : sqlite3_errstr(rc));
    // SQLite allocated this message, so it must be freed with sqlite3_free, after the error has
    // been made from it.
    sqlite3_free(message);
    return fail(std::move(error));
}

Result<SqliteStatement> SqliteDb::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // With no tail pointer passed, only the first statement in sql is compiled and the text after
    // it goes unreported.
    const int rc = sqlite3_prepare_v3(db_.get(), sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                                      &stmt, nullptr);
    if (rc != SQLITE_OK) return fail(sqliteError(db_.get(), rc));
    return SqliteStatement(stmt, db_.get());
}

void SqliteDb::setBusyTimeout(std::chrono::milliseconds timeout) {
    // Clamps before the cast to int, so a very long timeout becomes the longest SQLite accepts
    // instead of a wrapped number. Zero or less turns waiting off.
    const auto ms = std::min<std::chrono::milliseconds::rep>(timeout.count(), std::numeric_limits<int>::max());
    sqlite3_busy_timeout(db_.get(), static_cast<int>(ms));
}

// SQLite leaves autocommit mode at BEGIN and returns to it on commit or rollback.
bool SqliteDb::inTransaction() const { return db_ && sqlite3_get_autocommit(db_.get()) == 0; }

Status backupDatabase(SqliteDb& from, SqliteDb& to) {
    sqlite3_backup* backup = sqlite3_backup_init(to.handle(), "main", from.handle(), "main");
    if (backup == nullptr) return fail(sqliteError(to.handle(), sqlite3_errcode(to.handle())));
    // One step for all pages: the source stays read-locked throughout, so the copy is one
    // snapshot however much the source's writer does meanwhile.
    int rc = SQLITE_OK;
    // Waiting 5000 ms in steps of 10 ms allows 500 tries; only the sleeps are counted, not time
    // spent inside a step.
    for (auto waited = std::chrono::milliseconds(0); waited < backupBusyWait; waited += backupBusyStep) {
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
        std::this_thread::sleep_for(backupBusyStep);
    }
    // Finishing releases the backup object and must happen on every outcome; rc still holds the
    // last step's result, which decides what is returned.
    sqlite3_backup_finish(backup);
    if (rc == SQLITE_DONE) return {};
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return fail(sqliteBusy());
    return fail(Error(sqlite3_errstr(rc)));
}

}  // namespace kl
