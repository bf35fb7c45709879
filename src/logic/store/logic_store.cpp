#include "logic/store/logic_store.hpp"

#include <fmt/format.h>

namespace kl {

namespace {

// The entries, and the total of their bytes in one row of its own, so that a write can be
// checked against the limit without adding up the whole table. An existing database without
// the row (made by hand) gets it counted once.
constexpr const char* kSchema = R"(
BEGIN IMMEDIATE;
CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS usage (id INTEGER PRIMARY KEY CHECK (id = 1), bytes INTEGER NOT NULL);
INSERT OR IGNORE INTO usage (id, bytes)
    SELECT 1, COALESCE(SUM(length(CAST(key AS BLOB)) + length(CAST(value AS BLOB))), 0) FROM entries;
COMMIT;
)";

// Whether the tables are there already: checked by reading, so that opening a store whose other
// connection is in the middle of a call does not wait for that call's write lock.
[[nodiscard]] Result<bool> hasSchema(SqliteDb& db) {
    auto tables = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('entries', 'usage')");
    if (!tables) return fail(tables.error());
    auto row = tables->step();
    if (!row) return fail(row.error());
    return tables->columnInt(0) == 2;
}

[[nodiscard]] Status ensureSchema(SqliteDb& db) {
    auto present = hasSchema(db);
    if (!present) return fail(present.error());
    if (*present) return {};
    Status created = db.exec(kSchema);
    if (!created && db.inTransaction()) (void)db.exec("ROLLBACK");
    return created;
}

constexpr std::size_t keptBufferBytes = 64 << 10;

constexpr std::string_view kBytesOf = "length(CAST(key AS BLOB)) + length(CAST(value AS BLOB))";

std::string busyMessage(std::chrono::milliseconds waited) {
    return fmt::format("store is in use by another run of this logic — gave up after {}ms", waited.count());
}

}  // namespace

std::filesystem::path storePath(const std::filesystem::path& logicDir) { return logicDir / storeFileName; }

std::unexpected<Error> LogicStore::openFailed(const Error& error) const {
    if (error.is(sqliteBusy())) return fail(busyMessage(options_.busyTimeout));
    return wrapped("open store", error);
}

std::unexpected<Error> LogicStore::failed(const Error& error) {
    if (inCall_ && !db_.inTransaction()) lost_ = true;
    if (error.is(sqliteBusy())) return fail(busyMessage(options_.busyTimeout));
    return fail(error);
}

Status LogicStore::open() {
    auto db = SqliteDb::open(options_.path, SqliteDb::OpenMode::createIfMissing);
    if (!db) return wrapped("open store", db.error());
    db->setBusyTimeout(options_.busyTimeout);
    // WAL: readers never wait for the writer, and a commit appends instead of rewriting pages.
    // FULL: each commit is synced, so what a call committed survives a power cut too.
    const char* pragmas = options_.syncEachCommit ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                                                  : "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
    if (Status s = db->exec(pragmas); !s) return openFailed(s.error());
    if (Status s = ensureSchema(*db); !s) return openFailed(s.error());

    Statements sql;
    struct Prepared {
        SqliteStatement* statement;
        std::string text;
    };
    const Prepared all[] = {
        {&sql.begin, "BEGIN IMMEDIATE"},
        {&sql.commit, "COMMIT"},
        {&sql.rollback, "ROLLBACK"},
        {&sql.readUsage, "SELECT bytes FROM usage WHERE id = 1"},
        {&sql.writeUsage, "UPDATE usage SET bytes = ?1 WHERE id = 1"},
        {&sql.get, "SELECT value FROM entries WHERE key = ?1"},
        {&sql.size, fmt::format("SELECT {} FROM entries WHERE key = ?1", kBytesOf)},
        {&sql.put, "INSERT INTO entries (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value = excluded.value"},
        {&sql.remove, "DELETE FROM entries WHERE key = ?1"},
        {&sql.keys, "SELECT key FROM entries ORDER BY key"},
    };
    for (const Prepared& p : all) {
        auto statement = db->prepare(p.text);
        if (!statement) return openFailed(statement.error());
        *p.statement = std::move(*statement);
    }
    db_ = std::move(*db);
    sql_ = std::move(sql);
    return {};
}

Status LogicStore::begin() {
    if (lost_) return fail("store: an earlier access of this call failed and its writes were rolled back");
    if (inCall_) return {};
    if (!db_.isOpen()) {
        if (Status opened = open(); !opened) return opened;
    }
    if (Status s = sql_.begin.run(); !s) return failed(s.error());
    inCall_ = true;
    dirty_ = false;
    Result<bool> row = sql_.readUsage.step();
    const std::int64_t bytes = row && *row ? sql_.readUsage.columnInt(0) : 0;
    sql_.readUsage.reset();
    if (!row) {
        inCall_ = false;  // nothing was written: the call may try again
        rollback();
        return failed(row.error());
    }
    used_ = usedAtBegin_ = bytes > 0 ? static_cast<std::size_t>(bytes) : 0;
    return {};
}

Result<const std::string*> LogicStore::get(std::string_view key) {
    if (Status s = begin(); !s) return fail(s.error());
    if (Status s = sql_.get.bindText(1, key); !s) return failed(s.error());
    Result<bool> row = sql_.get.step();
    if (row && *row) value_.assign(sql_.get.columnText(0));
    sql_.get.reset();
    if (!row) return failed(row.error());
    return *row ? &value_ : nullptr;
}

Result<std::size_t> LogicStore::storedBytes(std::string_view key) {
    if (Status s = sql_.size.bindText(1, key); !s) return failed(s.error());
    Result<bool> row = sql_.size.step();
    const std::int64_t bytes = row && *row ? sql_.size.columnInt(0) : 0;
    sql_.size.reset();
    if (!row) return failed(row.error());
    return static_cast<std::size_t>(bytes);
}

Status LogicStore::set(std::string_view key, std::string_view json) {
    if (Status s = begin(); !s) return s;
    auto old = storedBytes(key);
    if (!old) return fail(old.error());
    const std::size_t after = used_ - std::min(*old, used_) + key.size() + json.size();
    // A store already past a lowered limit may still shrink.
    if (after > options_.limitBytes && after > used_) {
        return failf("store would hold {} bytes, more than its limit of {} bytes (store_limit_mb)", after,
                     options_.limitBytes);
    }
    Status bound = sql_.put.bindText(1, key);
    if (bound) bound = sql_.put.bindText(2, json);
    if (!bound) {
        sql_.put.reset();
        return failed(bound.error());
    }
    if (Status s = sql_.put.run(); !s) return failed(s.error());
    used_ = after;
    dirty_ = true;
    return {};
}

Status LogicStore::remove(std::string_view key) {
    if (Status s = begin(); !s) return s;
    auto old = storedBytes(key);
    if (!old) return fail(old.error());
    if (*old == 0) return {};
    if (Status s = sql_.remove.bindText(1, key); !s) return failed(s.error());
    if (Status s = sql_.remove.run(); !s) return failed(s.error());
    used_ -= std::min(*old, used_);
    dirty_ = true;
    return {};
}

Result<const std::vector<std::string>*> LogicStore::keys() {
    if (Status s = begin(); !s) return fail(s.error());
    keys_.clear();
    for (;;) {
        Result<bool> row = sql_.keys.step();
        if (!row) return failed(row.error());
        if (!*row) break;
        keys_.emplace_back(sql_.keys.columnText(0));
    }
    sql_.keys.reset();
    return &keys_;
}

void LogicStore::rollback() {
    if (db_.inTransaction()) (void)sql_.rollback.run();
    used_ = usedAtBegin_;
}

Status LogicStore::endCall(CallOutcome outcome) {
    const bool lost = lost_;
    lost_ = false;
    if (!inCall_) return {};
    inCall_ = false;
    releaseBuffers();
    if (outcome != CallOutcome::completed || lost) {
        rollback();
        return {};
    }
    Status written;
    if (dirty_) {
        written = sql_.writeUsage.bindInt(1, static_cast<std::int64_t>(used_));
        if (written) written = sql_.writeUsage.run();
    }
    if (written) written = sql_.commit.run();
    if (!written) {
        rollback();
        return wrapped("store: commit", written.error());
    }
    usedAtBegin_ = used_;
    return {};
}

void LogicStore::releaseBuffers() {
    // A large value or key list read by one call is not kept for the rest of the run.
    if (value_.capacity() > keptBufferBytes) {
        std::string().swap(value_);
    } else {
        value_.clear();
    }
    keys_ = {};
}

void LogicStore::close() {
    rollback();
    inCall_ = dirty_ = lost_ = false;
    sql_ = {};
    db_.close();
    releaseBuffers();
}

}  // namespace kl
