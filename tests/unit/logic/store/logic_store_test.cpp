// The store's handle on its database: one transaction per call, the size limit, and two
// connections (two runs of one logic) taking turns.

#include "logic/store/logic_store.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "common/sqlite_db.hpp"
#include "logic/store/store_admin.hpp"
#include "logic/store/store_charge.hpp"
#include "support/temp_dir.hpp"
#include "unit/logic/store/store_listing.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class LogicStoreTest : public ::testing::Test {
protected:
    StoreOptions options(std::size_t limit = 1 << 20, std::chrono::milliseconds busy = 50ms) const {
        return {.path = dir.path() / "store.db", .limitBytes = limit, .busyTimeout = busy};
    }

    // The committed value of `key` as a reader outside the run sees it, "<none>" for no value.
    std::string committed(const std::string& key) {
        for (const auto& [listedKey, value] : test::listAll(dir.path() / "store.db").entries) {
            if (listedKey == key) return value;
        }
        return "<none>";
    }

    TempDir dir;
};

TEST_F(LogicStoreTest, ACallsWritesAreKeptWhenItCompletesAndDroppedOtherwise) {
    LogicStore store(options());
    // A call that never touches the store does not even make the file.
    ASSERT_TRUE(store.endCall(CallOutcome::completed));
    EXPECT_FALSE(fs::exists(dir.path() / "store.db"));

    ASSERT_TRUE(store.set("a", "1"));
    ASSERT_TRUE(store.set("b", "\"two\""));
    auto own = store.get("a");
    ASSERT_TRUE(own && *own);
    EXPECT_EQ(**own, "1");  // a call reads its own writes
    EXPECT_EQ(committed("a"), "<none>");  // nobody else sees them before the call ends
    ASSERT_TRUE(store.endCall(CallOutcome::completed));
    EXPECT_EQ(committed("a"), "1");
    EXPECT_EQ(committed("b"), "\"two\"");

    ASSERT_TRUE(store.set("a", "3"));
    ASSERT_TRUE(store.remove("b"));
    ASSERT_TRUE(store.set("c", "4"));
    ASSERT_TRUE(store.endCall(CallOutcome::failed));
    EXPECT_EQ(committed("a"), "1");
    EXPECT_EQ(committed("b"), "\"two\"");
    EXPECT_EQ(committed("c"), "<none>");

    // Closing with a call under way drops it as well.
    ASSERT_TRUE(store.set("a", "5"));
    store.close();
    EXPECT_EQ(committed("a"), "1");
}

TEST_F(LogicStoreTest, KeysComeInByteOrder) {
    LogicStore store(options());
    for (const char* key : {"b", "a", "B", "\xc3\xa9", "aa"}) ASSERT_TRUE(store.set(key, "0"));
    ASSERT_TRUE(store.remove("aa"));
    auto keys = store.keys(std::make_shared<MemoryMeter>(1 << 20));
    ASSERT_TRUE(keys);
    EXPECT_EQ(**keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

// The limit counts what each entry takes in the database's pages. A refused write changes
// nothing and leaves the call's other writes to stand or fall with the call; the count survives
// a reopening.
TEST_F(LogicStoreTest, AWritePastTheLimitIsRefusedAndTheRestOfTheCallStands) {
    const std::string hundred(100, '1');
    const std::size_t entry = entryCharge(1, 100);
    const std::size_t limit = 2 * entry;
    {
        LogicStore store(options(limit));
        ASSERT_TRUE(store.set("a", hundred));
        Status refused = store.set("b", hundred + hundred);  // more than the room left
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  fmt::format("store would hold {} bytes, more than its limit of {} bytes (store_limit_mb)",
                              entry + entryCharge(1, 200), limit));
        EXPECT_EQ(store.usedBytes(), entry);
        ASSERT_TRUE(store.set("b", hundred));  // exactly at the limit
        ASSERT_TRUE(store.endCall(CallOutcome::completed));
        EXPECT_EQ(committed("b"), hundred);
    }
    LogicStore reopened(options(limit));
    EXPECT_FALSE(reopened.set("c", "1"));
    ASSERT_TRUE(reopened.set("a", "1"));  // replacing a value counts only the difference
    ASSERT_TRUE(reopened.set("c", "1"));
    EXPECT_EQ(reopened.usedBytes(), entry + 2 * entryCharge(1, 1));
    ASSERT_TRUE(reopened.endCall(CallOutcome::failed));
    EXPECT_EQ(reopened.usedBytes(), limit);

    // A store left past a lowered limit may shrink but not grow.
    LogicStore lowered(options(10));
    EXPECT_FALSE(lowered.set("a", hundred + hundred));
    ASSERT_TRUE(lowered.set("a", "1234"));
    ASSERT_TRUE(lowered.remove("b"));
    EXPECT_EQ(lowered.usedBytes(), entryCharge(1, 4));
    ASSERT_TRUE(lowered.endCall(CallOutcome::completed));
}

// Two runs of one logic during a reload: each call holds the write lock from its first access to
// its end, the other waits for it, and a wait longer than the busy timeout fails the access.
TEST_F(LogicStoreTest, TwoConnectionsTakeTurnsAndAWaitThatIsTooLongFails) {
    LogicStore oldRun(options(1 << 20, 20s));
    LogicStore newRun(options(1 << 20, 100ms));
    ASSERT_TRUE(oldRun.set("n", "1"));

    Status blocked = newRun.set("n", "2");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().message(), "store is in use by another run of this logic — gave up after 100ms");
    ASSERT_TRUE(newRun.endCall(CallOutcome::failed));

    ASSERT_TRUE(oldRun.endCall(CallOutcome::completed));
    ASSERT_TRUE(newRun.set("n", "2"));
    // The old run waits for the new one's call, however long it takes within its timeout.
    std::atomic<bool> waiting{false};
    std::thread other([&] {
        waiting = true;
        auto seen = oldRun.get("n");
        ASSERT_TRUE(seen && *seen) << (seen ? "no value" : seen.error().message());
        EXPECT_EQ(**seen, "2");
        EXPECT_TRUE(oldRun.endCall(CallOutcome::completed));
    });
    while (!waiting) std::this_thread::yield();
    ASSERT_TRUE(newRun.endCall(CallOutcome::completed));
    other.join();
}

TEST_F(LogicStoreTest, ListingAndEmptyingFromOutsideARun) {
    const fs::path path = dir.path() / "store.db";
    EXPECT_EQ(test::listAll(path, 10).count, 0u);
    EXPECT_TRUE(emptyStore(path, 1s));
    EXPECT_FALSE(fs::exists(path));  // neither makes a store that was not there

    const std::size_t limit = entryCharge(1, 99);
    LogicStore store(options(limit));
    ASSERT_TRUE(store.set("b", "[1,2]"));
    ASSERT_TRUE(store.set("a", "{\"x\":true}"));
    ASSERT_TRUE(store.endCall(CallOutcome::completed));

    const test::Listing listed = test::listAll(path, 2);
    ASSERT_EQ(listed.entries.size(), 2u);
    EXPECT_EQ(listed.entries[0].first, "a");
    EXPECT_EQ(listed.entries[0].second, "{\"x\":true}");
    EXPECT_EQ(listed.entries[1].first, "b");
    const test::Listing tooMany = test::listAll(path, 1);
    EXPECT_EQ(tooMany.count, 2u);
    EXPECT_TRUE(tooMany.entries.empty());

    store.close();
    ASSERT_TRUE(emptyStore(path, 1s));
    EXPECT_EQ(test::listAll(path, 10).count, 0u);
    // The size count went with the keys: the whole limit is free again.
    LogicStore again(options(limit));
    EXPECT_TRUE(again.set("k", std::string(99, '1')));
}

// A store whose total was counted before the charges (key and value bytes only) is counted again
// when it is opened, once.
TEST_F(LogicStoreTest, AStoreCountedTheOldWayIsCountedAgain) {
    {
        auto db = SqliteDb::open(dir.path() / "store.db", SqliteDb::OpenMode::createIfMissing);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("CREATE TABLE entries (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                             "CREATE TABLE usage (id INTEGER PRIMARY KEY CHECK (id = 1), bytes INTEGER NOT NULL);"
                             "INSERT INTO entries VALUES ('a', '1'), ('bb', '\"two\"');"
                             "INSERT INTO usage VALUES (1, 9);"));
    }
    const std::size_t counted = entryCharge(1, 1) + entryCharge(2, 5);
    LogicStore store(options());
    ASSERT_TRUE(store.get("a"));
    EXPECT_EQ(store.usedBytes(), counted);
    ASSERT_TRUE(store.set("c", "3"));
    ASSERT_TRUE(store.endCall(CallOutcome::completed));
    store.close();
    LogicStore reopened(options());
    ASSERT_TRUE(reopened.get("a"));
    EXPECT_EQ(reopened.usedBytes(), counted + entryCharge(1, 1));
}

// The key list is the logic's memory while it is kept: charged to its meter until the call ends,
// and refused when it does not fit.
TEST_F(LogicStoreTest, AKeyListIsChargedToTheLogicsMemory) {
    LogicStore store(options());
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(store.set(fmt::format("key number {:05}", i), "0"));
    ASSERT_TRUE(store.endCall(CallOutcome::completed));

    auto small = std::make_shared<MemoryMeter>(32 << 10);
    auto refused = store.keys(small);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(storeOutOfMemory()));
    EXPECT_EQ(small->charged.load(), 0u);
    ASSERT_TRUE(store.endCall(CallOutcome::failed));

    auto large = std::make_shared<MemoryMeter>(1 << 20);
    auto keys = store.keys(large);
    ASSERT_TRUE(keys);
    EXPECT_EQ((*keys)->size(), 2000u);
    EXPECT_GE(large->charged.load(), 2000 * sizeof(std::string));
    ASSERT_TRUE(store.endCall(CallOutcome::completed));
    EXPECT_EQ(large->charged.load(), 0u);
}

}  // namespace
}  // namespace kl
