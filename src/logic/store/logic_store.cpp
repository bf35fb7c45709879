#include "logic/store/logic_store.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "logic/store/store_charge.hpp"

namespace kl {

namespace {

// The entries, and the total of their charges (store_charge.hpp) in one row of its own, so that
// a write can be checked against the limit without adding up the whole table. The database's
// user_version says which accounting the total follows: a store from before the charges (or
// made by hand) has its total counted again, once.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS usage (id INTEGER PRIMARY KEY CHECK (id = 1), bytes INTEGER NOT NULL);
)";
constexpr std::int64_t accountingVersion = 1;

// Whether the tables are there with the current accounting: checked by reading, so that opening
// a store whose other connection is in the middle of a call does not wait for that call's write
// lock.
[[nodiscard]] Result<bool> hasSchema(SqliteDb& db) {
    auto tables = db.prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('entries', 'usage')");
    if (!tables) return fail(tables.error());
    auto row = tables->step();
    if (!row) return fail(row.error());
    if (tables->columnInt(0) != 2) return false;
    auto version = db.prepare("PRAGMA user_version");
    if (!version) return fail(version.error());
    row = version->step();
    if (!row) return fail(row.error());
    return version->columnInt(0) == accountingVersion;
}

// The sum of every entry's charge.
[[nodiscard]] Result<std::int64_t> countCharges(SqliteDb& db) {
    auto sizes = db.prepare("SELECT length(CAST(key AS BLOB)), length(CAST(value AS BLOB)) FROM entries");
    if (!sizes) return fail(sizes.error());
    std::int64_t total = 0;
    for (;;) {
        auto row = sizes->step();
        if (!row) return fail(row.error());
        if (!*row) return total;
        total += static_cast<std::int64_t>(entryCharge(static_cast<std::size_t>(sizes->columnInt(0)),
                                                       static_cast<std::size_t>(sizes->columnInt(1))));
    }
}

[[nodiscard]] Status createSchema(SqliteDb& db) {
    if (Status s = db.exec("BEGIN IMMEDIATE"); !s) return s;
    if (Status s = db.exec(kSchema); !s) return s;
    auto total = countCharges(db);
    if (!total) return fail(total.error());
    auto usage = db.prepare(
        "INSERT INTO usage (id, bytes) VALUES (1, ?1) ON CONFLICT (id) DO UPDATE SET bytes = excluded.bytes");
    if (!usage) return fail(usage.error());
    if (Status s = usage->bindInt(1, *total); !s) return s;
    if (Status s = usage->run(); !s) return s;
    if (Status s = db.exec(fmt::format("PRAGMA user_version = {}; COMMIT;", accountingVersion).c_str()); !s) return s;
    return {};
}

[[nodiscard]] Status ensureSchema(SqliteDb& db) {
    auto present = hasSchema(db);
    if (!present) return fail(present.error());
    if (*present) return {};
    Status created = createSchema(db);
    if (!created && db.inTransaction()) (void)db.exec("ROLLBACK");
    return created;
}

// Pages the WAL may hold before a commit copies them into the database, and the size the file
// is cut back to then. A call that writes more than that makes the WAL as large as its pages;
// once it has committed, the file is cut back at once, so that the store's files at rest stay
// within about the limit plus half a MiB.
constexpr int walCheckpointPages = 64;
constexpr std::size_t walResetBytes = 256 << 10;
constexpr std::uintmax_t walKeptBytes = 512 << 10;

constexpr std::size_t keptBufferBytes = 64 << 10;
// A key list's charge grows at least this much at a time.
constexpr std::size_t keysChargeStep = 64 << 10;

std::string busyMessage(std::chrono::milliseconds waited) {
    return fmt::format("store is in use by another run of this logic — gave up after {}ms", waited.count());
}

}  // namespace

std::filesystem::path storePath(const std::filesystem::path& logicDir) { return logicDir / storeFileName; }

const Error& storeOutOfMemory() {
    static const Error error = Error::sentinel("the key list does not fit under the logic's memory limit");
    return error;
}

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
    if (options_.prepare) {
        if (Status prepared = options_.prepare(); !prepared) return prepared;
    }
    auto db = SqliteDb::open(options_.path, SqliteDb::OpenMode::createIfMissing);
    if (!db) return wrapped("open store", db.error());
    db->setBusyTimeout(options_.busyTimeout);
    // The page size the charges assume, for a new file (an existing one keeps its own), set
    // before anything is written.
    // WAL: readers never wait for the writer, and a commit appends instead of rewriting pages.
    // FULL: each commit is synced, so what a call committed survives a power cut too.
    const std::string pragmas = fmt::format(
        "PRAGMA page_size = {}; PRAGMA journal_mode = WAL; PRAGMA synchronous = {}; "
        "PRAGMA wal_autocheckpoint = {}; PRAGMA journal_size_limit = {};",
        storePageBytes, options_.syncEachCommit ? "FULL" : "NORMAL", walCheckpointPages, walResetBytes);
    if (Status s = db->exec(pragmas.c_str()); !s) return openFailed(s.error());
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
        {&sql.size, "SELECT length(CAST(value AS BLOB)) FROM entries WHERE key = ?1"},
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

Result<std::size_t> LogicStore::storedCharge(std::string_view key) {
    if (Status s = sql_.size.bindText(1, key); !s) return failed(s.error());
    Result<bool> row = sql_.size.step();
    const bool found = row && *row;
    const std::int64_t valueBytes = found ? sql_.size.columnInt(0) : 0;
    sql_.size.reset();
    if (!row) return failed(row.error());
    return found ? entryCharge(key.size(), static_cast<std::size_t>(valueBytes)) : 0;
}

Status LogicStore::set(std::string_view key, std::string_view json) {
    if (Status s = begin(); !s) return s;
    auto old = storedCharge(key);
    if (!old) return fail(old.error());
    const std::size_t after = used_ - std::min(*old, used_) + entryCharge(key.size(), json.size());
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
    auto old = storedCharge(key);
    if (!old) return fail(old.error());
    if (*old == 0) return {};
    if (Status s = sql_.remove.bindText(1, key); !s) return failed(s.error());
    if (Status s = sql_.remove.run(); !s) return failed(s.error());
    used_ -= std::min(*old, used_);
    dirty_ = true;
    return {};
}

Result<const std::vector<std::string>*> LogicStore::keys(const std::shared_ptr<MemoryMeter>& memory) {
    if (Status s = begin(); !s) return fail(s.error());
    releaseBuffers();
    keysCharge_ = MemoryCharge::take(memory, 0).value_or(MemoryCharge{});
    std::size_t textBytes = 0;
    for (;;) {
        Result<bool> row = sql_.keys.step();
        if (!row) return failed(row.error());
        if (!*row) break;
        keys_.emplace_back(sql_.keys.columnText(0));
        // The list's own array and each key's text beyond what a string holds in place.
        if (keys_.back().capacity() > std::string().capacity()) textBytes += keys_.back().capacity() + 1;
        const std::size_t bytes = keys_.capacity() * sizeof(std::string) + textBytes;
        if (bytes > keysCharge_.bytes() && !keysCharge_.grow(std::max(bytes - keysCharge_.bytes(), keysChargeStep))) {
            sql_.keys.reset();
            releaseBuffers();
            return fail(storeOutOfMemory());
        }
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
    if (dirty_) trimWal();
    return {};
}

void LogicStore::trimWal() {
    std::error_code ec;
    const std::uintmax_t walBytes = std::filesystem::file_size(options_.path.string() + "-wal", ec);
    if (ec || walBytes <= walKeptBytes) return;
    // Without waiting: while a reader (a listing, a test run's copy) still uses the WAL, the
    // file is cut back at a later commit instead.
    db_.setBusyTimeout(std::chrono::milliseconds(0));
    (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db_.setBusyTimeout(options_.busyTimeout);
}

void LogicStore::releaseBuffers() {
    // A large value or key list read by one call is not kept for the rest of the run.
    if (value_.capacity() > keptBufferBytes) {
        std::string().swap(value_);
    } else {
        value_.clear();
    }
    releaseKeys();
}

void LogicStore::releaseKeys() {
    keys_ = {};
    keysCharge_.release();
}

void LogicStore::close() {
    rollback();
    inCall_ = dirty_ = lost_ = false;
    sql_ = {};
    db_.close();
    releaseBuffers();
}

}  // namespace kl
