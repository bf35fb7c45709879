/*
 * Checks the SQLite wrapper against real database files: opening, errors, text handling, locking,
 * closing and backup. SqliteDb prepares statements, which are bound, run or stepped row by row,
 * and exec() takes several statements in one string. The tests on locking and backup open the same
 * file through two connections, so that one can hold a write transaction while the other reads,
 * tries to write or is copied.
 */
#include "common/sqlite_db.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

// Each test gets a temporary folder of its own, so databases of the same name do not meet. The
// connections are locals of the test body and are destroyed before `dir`.
class SqliteDbTest : public ::testing::Test {
protected:
    std::filesystem::path file(const char* name = "t.db") const { return dir.path() / name; }

    // A failed open is recorded and an unopened SqliteDb is returned, because ASSERT macros cannot
    // be used in a function that returns a value.
    SqliteDb openDb(const char* name = "t.db") {
        auto db = SqliteDb::open(file(name), SqliteDb::OpenMode::createIfMissing);
        EXPECT_TRUE(db) << db.error().message();
        return db ? std::move(*db) : SqliteDb();
    }

    // The one text column of the first row of `sql`, or "<none>".
    static std::string scalar(SqliteDb& db, const char* sql) {
        auto statement = db.prepare(sql);
        EXPECT_TRUE(statement) << statement.error().message();
        if (!statement) return "<error>";
        auto row = statement->step();
        EXPECT_TRUE(row) << row.error().message();
        // The text is copied into a string before the statement goes out of scope, since SQLite's
        // column memory does not outlive the statement. Numbers such as count(*) arrive as text
        // too.
        return row && *row ? std::string(statement->columnText(0)) : "<none>";
    }

    TempDir dir;
};

TEST_F(SqliteDbTest, OpenModesAndErrorsCarrySqlitesMessage) {
    auto missing = SqliteDb::open(file("absent.db"), SqliteDb::OpenMode::existingOnly);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "unable to open database file");
    // The failed open must not leave an empty file behind, which a later open with existingOnly
    // would accept.
    EXPECT_FALSE(std::filesystem::exists(file("absent.db")));

    SqliteDb db = openDb();
    EXPECT_TRUE(std::filesystem::exists(file()));
    auto bad = db.prepare("SELEKT 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), R"(near "SELEKT": syntax error)");
    // The table and the first row succeed, so the message comes from the third statement in the
    // string.
    Status constraint = db.exec("CREATE TABLE t (k TEXT PRIMARY KEY); INSERT INTO t VALUES ('a'); INSERT INTO t VALUES ('a');");
    ASSERT_FALSE(constraint);
    EXPECT_EQ(constraint.error().message(), "UNIQUE constraint failed: t.k");
}

// Keys and values are byte strings: NUL bytes and bytes that are not UTF-8 come back as they went
// in, and text order is byte order.
TEST_F(SqliteDbTest, TextsRoundTripAsBytesAndSortByByte) {
    SqliteDb db = openDb();
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)"));
    auto put = db.prepare("INSERT INTO t VALUES (?1, ?2)");
    ASSERT_TRUE(put);
    // The lengths are given so that the NUL is kept; built from the bare literal, "b\0c" would end
    // after "b" and collide with the last key.
    const std::string keys[] = {std::string("b\0c", 3), "\xff\xfe", "B", "a", std::string("b", 1)};
    for (const std::string& key : keys) {
        ASSERT_TRUE(put->bindText(1, key));
        ASSERT_TRUE(put->bindText(2, key + "!"));
        // The same statement is bound again in the next round. SQLite refuses to bind a statement
        // that is still in progress, so run() has to leave it ready for reuse.
        ASSERT_TRUE(put->run());
    }
    auto all = db.prepare("SELECT k, v FROM t ORDER BY k");
    ASSERT_TRUE(all);
    std::vector<std::string> seen;
    for (;;) {
        // Two levels of result: the outer one tells whether the step failed, the inner one whether
        // there is a row, false marking the end.
        auto row = all->step();
        ASSERT_TRUE(row);
        if (!*row) break;
        EXPECT_EQ(std::string(all->columnText(1)), std::string(all->columnText(0)) + "!");
        seen.emplace_back(all->columnText(0));
    }
    // Unsigned byte order: "B" is 0x42, "a" 0x61, and 0xff comes last. "b" stands before "b\0c"
    // because it is a prefix of it, which also shows that the comparison does not stop at the NUL.
    const std::vector<std::string> want = {"B", "a", "b", std::string("b\0c", 3), "\xff\xfe"};
    EXPECT_EQ(seen, want);
}

TEST_F(SqliteDbTest, ASecondWriterGivesUpAfterItsBusyTimeout) {
    SqliteDb first = openDb();
    ASSERT_TRUE(first.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (k TEXT)"));
    SqliteDb second = openDb();
    // Keeps the wait short: the lock is held by this same thread, so waiting longer could never
    // succeed.
    second.setBusyTimeout(50ms);

    // BEGIN IMMEDIATE takes the write lock at once, whereas a plain BEGIN would put it off until
    // the first write.
    ASSERT_TRUE(first.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('held')"));
    EXPECT_TRUE(first.inTransaction());
    Status blocked = second.exec("BEGIN IMMEDIATE");
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().is(sqliteBusy())) << blocked.error().message();
    EXPECT_FALSE(second.inTransaction());
    // A reader is not blocked, and does not see the uncommitted row.
    EXPECT_EQ(scalar(second, "SELECT count(*) FROM t"), "0");

    ASSERT_TRUE(first.exec("COMMIT"));
    // The refused attempt left the second connection usable; it can write as soon as the first has
    // committed.
    EXPECT_TRUE(second.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('next'); COMMIT"));
    EXPECT_EQ(scalar(first, "SELECT count(*) FROM t"), "2");
}

TEST_F(SqliteDbTest, ClosingRollsBackAnOpenTransaction) {
    {
        SqliteDb db = openDb();
        ASSERT_TRUE(db.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (k TEXT); INSERT INTO t VALUES ('kept')"));
        // Left without COMMIT on purpose, so that close() meets an open transaction; the row
        // inserted before it was committed by itself and has to survive.
        ASSERT_TRUE(db.exec("BEGIN; INSERT INTO t VALUES ('dropped')"));
        db.close();
        EXPECT_FALSE(db.isOpen());
    }
    SqliteDb again = openDb();
    EXPECT_EQ(scalar(again, "SELECT group_concat(k) FROM t"), "kept");
}

// The copy holds what was committed when it was taken, not what a writer has under way, and
// later commits to the source do not reach it.
TEST_F(SqliteDbTest, BackupCopiesACommittedSnapshotWhileAWriterIsBusy) {
    SqliteDb source = openDb("source.db");
    ASSERT_TRUE(source.exec("PRAGMA journal_mode=WAL; CREATE TABLE t (k TEXT); INSERT INTO t VALUES ('one')"));
    SqliteDb writer = openDb("source.db");
    ASSERT_TRUE(writer.exec("BEGIN IMMEDIATE; INSERT INTO t VALUES ('uncommitted')"));

    SqliteDb copy = openDb("copy.db");
    // The pending row belongs to `writer`, so reading through `source` yields the last committed
    // state, the single row "one".
    ASSERT_TRUE(backupDatabase(source, copy));
    ASSERT_TRUE(writer.exec("COMMIT"));

    EXPECT_EQ(scalar(copy, "SELECT group_concat(k) FROM t"), "one");
    // The source has both rows after the commit, so the copy's single row is due to when it was
    // taken and not to a lost insert.
    EXPECT_EQ(scalar(source, "SELECT count(*) FROM t"), "2");
}

}  // namespace
}  // namespace kl
