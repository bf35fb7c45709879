#pragma once
// A small RAII wrapper around SQLite's C API: a database connection and its prepared
// statements. Errors come back as values carrying SQLite's own message; SQLITE_BUSY (another
// connection holds the lock past the busy timeout) is the sentinel sqliteBusy(), so callers can
// tell a lock they waited for in vain from a broken file.
//
// A connection and its statements belong to one thread at a time. Statements keep a pointer to
// their connection: destroy them before it (declare them after it).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kl {

// "database is locked": SQLite gave up waiting for another connection's lock.
const Error& sqliteBusy();

class SqliteStatement {
public:
    SqliteStatement() = default;

    // Binds parameter `index` (from 1). Texts are copied, so the view may end after the call.
    [[nodiscard]] Status bindText(int index, std::string_view text);
    [[nodiscard]] Status bindInt(int index, std::int64_t value);

    // One step: true when a row is ready to read, false when the statement is done.
    [[nodiscard]] Result<bool> step();
    // Steps a statement that returns no rows, then resets it.
    [[nodiscard]] Status run();

    // Columns of the current row, from 0. The text is valid until the next step or reset.
    std::string_view columnText(int column) const;
    std::int64_t columnInt(int column) const;

    // Makes the statement ready to run again and clears its bindings.
    void reset();

    bool empty() const { return !stmt_; }

private:
    friend class SqliteDb;
    struct Finalize {
        void operator()(sqlite3_stmt* stmt) const;
    };
    SqliteStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    [[nodiscard]] Status check(int rc) const;

    std::unique_ptr<sqlite3_stmt, Finalize> stmt_;
    sqlite3* db_ = nullptr;
};

class SqliteDb {
public:
    enum class OpenMode { createIfMissing, existingOnly };

    // Opens (or creates) the database file. The file is made 0644 by the process's umask rules.
    [[nodiscard]] static Result<SqliteDb> open(const std::filesystem::path& path, OpenMode mode);

    SqliteDb() = default;

    // Runs one or more statements that return no rows.
    [[nodiscard]] Status exec(const char* sql);
    // Prepares a statement meant to be kept and run many times.
    [[nodiscard]] Result<SqliteStatement> prepare(std::string_view sql);
    // How long a statement waits for another connection's lock before failing with sqliteBusy().
    void setBusyTimeout(std::chrono::milliseconds timeout);
    // True while a transaction is open on this connection.
    bool inTransaction() const;

    bool isOpen() const { return static_cast<bool>(db_); }
    // Closes now; an open transaction is rolled back.
    void close() { db_.reset(); }

    sqlite3* handle() const { return db_.get(); }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    explicit SqliteDb(sqlite3* db) : db_(db) {}

    std::unique_ptr<sqlite3, Close> db_;
};

// Copies the whole of `from` into `to` as one consistent snapshot, even while another
// connection writes to `from`.
[[nodiscard]] Status backupDatabase(SqliteDb& from, SqliteDb& to);

}  // namespace kl
