#include "logic/store/store_scratch.hpp"

#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "logic/store/logic_store.hpp"
#include "logic/store/store_admin.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

StoreOptions optionsAt(const fs::path& path) {
    return {.path = path, .limitBytes = 1 << 20, .busyTimeout = 1s};
}

std::string listed(const fs::path& path) {
    auto listing = listStore(path, 100);
    if (!listing) return "<error: " + listing.error().message() + ">";
    std::string out;
    for (const StoreEntry& entry : listing->entries) out += entry.key + "=" + entry.value + ";";
    return out;
}

// A test run works on the copy: it sees what the logic had committed, not a call under way, and
// nothing it writes reaches the logic's store. The copy's files go with it.
TEST(ScratchStore, ACopyOfTheCommittedStoreThatChangesNothingAndLeavesNoFiles) {
    TempDir logic;
    TempDir scratchFolder;
    const fs::path original = storePath(logic.path());
    LogicStore running(optionsAt(original));
    ASSERT_TRUE(running.set("count", "1"));
    ASSERT_TRUE(running.endCall(CallOutcome::completed));
    ASSERT_TRUE(running.set("count", "2"));  // a call under way while the copy is taken

    fs::path copyPath;
    {
        auto scratch = ScratchStore::copyOf(original, scratchFolder.path());
        ASSERT_TRUE(scratch) << scratch.error().message();
        copyPath = scratch->path();
        EXPECT_EQ(copyPath.parent_path(), scratchFolder.path());
        EXPECT_EQ(listed(copyPath), "count=1;");

        LogicStore test(optionsAt(copyPath));
        ASSERT_TRUE(test.set("count", "100"));
        ASSERT_TRUE(test.set("new", "true"));
        ASSERT_TRUE(test.endCall(CallOutcome::completed));
        EXPECT_EQ(listed(copyPath), "count=100;new=true;");
        test.close();
    }
    EXPECT_TRUE(fs::is_empty(scratchFolder.path()));
    ASSERT_TRUE(running.endCall(CallOutcome::completed));
    EXPECT_EQ(listed(original), "count=2;");
}

TEST(ScratchStore, ALogicWithoutAStoreGetsAnEmptyOne) {
    TempDir logic;
    TempDir scratchFolder;
    const fs::path original = storePath(logic.path());
    {
        auto scratch = ScratchStore::copyOf(original, scratchFolder.path());
        ASSERT_TRUE(scratch) << scratch.error().message();
        LogicStore test(optionsAt(scratch->path()));
        auto none = test.get("anything");
        ASSERT_TRUE(none) << none.error().message();
        EXPECT_EQ(*none, nullptr);
        ASSERT_TRUE(test.set("k", "1"));
        ASSERT_TRUE(test.endCall(CallOutcome::completed));
        test.close();
    }
    EXPECT_FALSE(fs::exists(original));
    EXPECT_TRUE(fs::is_empty(scratchFolder.path()));
}

}  // namespace
}  // namespace kl
