// The store's handle on its database: one transaction per call, the size limit, and two
// connections (two runs of one logic) taking turns.

#include "logic/store/logic_store.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "logic/store/store_admin.hpp"
#include "support/temp_dir.hpp"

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
        auto listing = listStore(dir.path() / "store.db", 100);
        EXPECT_TRUE(listing) << listing.error().message();
        if (!listing) return "<error>";
        for (const StoreEntry& entry : listing->entries) {
            if (entry.key == key) return entry.value;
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
    auto keys = store.keys();
    ASSERT_TRUE(keys);
    EXPECT_EQ(**keys, (std::vector<std::string>{"B", "a", "b", "\xc3\xa9"}));
}

// The limit counts key and value bytes. A refused write changes nothing and leaves the call's
// other writes to stand or fall with the call; the count survives a reopening.
TEST_F(LogicStoreTest, AWritePastTheLimitIsRefusedAndTheRestOfTheCallStands) {
    {
        LogicStore store(options(20));
        ASSERT_TRUE(store.set("a", "123456789"));  // 10 bytes
        Status refused = store.set("b", "1234567890");  // 11 more
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message(),
                  "store would hold 21 bytes, more than its limit of 20 bytes (store_limit_mb)");
        EXPECT_EQ(store.usedBytes(), 10u);
        ASSERT_TRUE(store.set("b", "123456789"));  // exactly at the limit
        ASSERT_TRUE(store.endCall(CallOutcome::completed));
        EXPECT_EQ(committed("b"), "123456789");
    }
    LogicStore reopened(options(20));
    EXPECT_FALSE(reopened.set("c", "1"));
    ASSERT_TRUE(reopened.set("a", "1"));  // replacing a value counts only the difference
    ASSERT_TRUE(reopened.set("c", "1"));
    EXPECT_EQ(reopened.usedBytes(), 14u);
    ASSERT_TRUE(reopened.endCall(CallOutcome::failed));
    EXPECT_EQ(reopened.usedBytes(), 20u);

    // A store left past a lowered limit may shrink but not grow.
    LogicStore lowered(options(5));
    EXPECT_FALSE(lowered.set("a", "1234567890"));
    ASSERT_TRUE(lowered.set("a", "1234"));
    ASSERT_TRUE(lowered.remove("b"));
    EXPECT_EQ(lowered.usedBytes(), 5u);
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
    auto none = listStore(path, 10);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->count, 0u);
    EXPECT_TRUE(emptyStore(path, 1s));
    EXPECT_FALSE(fs::exists(path));  // neither makes a store that was not there

    LogicStore store(options(100));
    ASSERT_TRUE(store.set("b", "[1,2]"));
    ASSERT_TRUE(store.set("a", "{\"x\":true}"));
    ASSERT_TRUE(store.endCall(CallOutcome::completed));

    auto listed = listStore(path, 2);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->entries.size(), 2u);
    EXPECT_EQ(listed->entries[0].key, "a");
    EXPECT_EQ(listed->entries[0].value, "{\"x\":true}");
    EXPECT_EQ(listed->entries[1].key, "b");
    auto tooMany = listStore(path, 1);
    ASSERT_TRUE(tooMany);
    EXPECT_EQ(tooMany->count, 2u);
    EXPECT_TRUE(tooMany->entries.empty());

    store.close();
    ASSERT_TRUE(emptyStore(path, 1s));
    EXPECT_EQ(listStore(path, 10)->count, 0u);
    // The size count went with the keys: the whole limit is free again.
    LogicStore again(options(100));
    EXPECT_TRUE(again.set("k", std::string(99, '1')));
}

}  // namespace
}  // namespace kl
