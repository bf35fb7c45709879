#include "logic/store/store_scratch.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "logic/store/logic_store.hpp"
#include "support/temp_dir.hpp"
#include "unit/logic/store/store_listing.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

StoreOptions optionsAt(const fs::path& path) {
    return {.path = path, .limitBytes = 1 << 20, .busyTimeout = 1s};
}

std::string listed(const fs::path& path) { return test::listedText(path); }

// The options of a test run's store: the copy at `copy`, made from `original` at the first access.
StoreOptions copyingOptions(const ScratchStore& copy, const fs::path& original) {
    StoreOptions options = optionsAt(copy.path());
    options.prepare = [&copy, original] { return copy.copyFrom(original); };
    return options;
}

// A test run works on the copy: it sees what the logic had committed, not a call under way, and
// nothing it writes reaches the logic's store. The copy is made at the first access, and its
// files go with it.
TEST(ScratchStore, ACopyOfTheCommittedStoreThatChangesNothingAndLeavesNoFiles) {
    TempDir logic;
    TempDir scratchFolder;
    const fs::path original = storePath(logic.path());
    LogicStore running(optionsAt(original));
    ASSERT_TRUE(running.set("count", "1"));
    ASSERT_TRUE(running.endCall(CallOutcome::completed));
    ASSERT_TRUE(running.set("count", "2"));  // a call under way while the copy is taken

    {
        const ScratchStore scratch(scratchFolder.path() / "copy.db");
        LogicStore test(copyingOptions(scratch, original));
        ASSERT_TRUE(test.endCall(CallOutcome::completed));
        EXPECT_TRUE(fs::is_empty(scratchFolder.path()));  // no access, no copy

        auto seen = test.get("count");
        ASSERT_TRUE(seen && *seen);
        EXPECT_EQ(**seen, "1");
        ASSERT_TRUE(test.set("count", "100"));
        ASSERT_TRUE(test.set("new", "true"));
        ASSERT_TRUE(test.endCall(CallOutcome::completed));
        EXPECT_EQ(listed(scratch.path()), "count=100;new=true;");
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
        const ScratchStore scratch(scratchFolder.path() / "copy.db");
        LogicStore test(copyingOptions(scratch, original));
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

// A store.db that is no database is only a problem for a run that uses its store: each access
// fails with the copy's error, and nothing is left behind.
TEST(ScratchStore, AStoreThatCannotBeCopiedFailsOnlyTheAccesses) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& original);
        const char* error;
    };
    const Case cases[] = {
        {"junk", [](const fs::path& p) { std::ofstream(p) << std::string(5000, 'j'); },
         "copy store: file is not a database"},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); },
         "copy store: open store: unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir logic;
        TempDir scratchFolder;
        const fs::path original = storePath(logic.path());
        c.make(original);
        {
            const ScratchStore scratch(scratchFolder.path() / "copy.db");
            LogicStore test(copyingOptions(scratch, original));
            ASSERT_TRUE(test.endCall(CallOutcome::completed));
            for (int attempt = 0; attempt < 2; ++attempt) {
                auto failed = test.get("k");
                ASSERT_FALSE(failed);
                EXPECT_EQ(failed.error().message(), c.error);
                ASSERT_TRUE(test.endCall(CallOutcome::failed));
            }
            test.close();
        }
        EXPECT_TRUE(fs::is_empty(scratchFolder.path()));
    }
}

TEST(ScratchStore, TheFolderOfCopiesIsEmptiedOrMade) {
    TempDir base;
    const fs::path folder = base.path() / "test-runs";
    ASSERT_TRUE(clearScratchFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    std::ofstream(folder / "left-by-a-kill.db") << "data";
    fs::create_directories(folder / "sub");
    ASSERT_TRUE(clearScratchFolder(folder));
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace kl
