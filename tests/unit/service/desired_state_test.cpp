/*
 * Checks a store that maps names to a wanted state such as "running" and keeps it in a JSON file,
 * and the decision on automatic start that is based on it. loadDesiredState opens the store; set
 * changes an entry and writes the file at once, while note changes memory and leaves the writing
 * to saveNotes. Several tests put a folder at the temporary path to make writes fail, and then
 * compare what memory and file hold.
 */
#include "service/desired_state.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

TEST(DesiredState, FileFormatIsSortedIndentedAndEscaped) {
    EXPECT_EQ(encodeDesiredState({}), "{}");
    EXPECT_EQ(encodeDesiredState({{"beta", "stopped"}, {"alpha", "running"}, {"a<b>&", "running"}}),
              "{\n  \"a\\u003cb\\u003e\\u0026\": \"running\",\n  \"alpha\": \"running\",\n  \"beta\": \"stopped\"\n}");
}

TEST(DesiredState, SetCreatesFolderAndRoundTrips) {
    TempDir dir;
    const std::string path = (dir.path() / "deep" / "state.json").string();
    // Neither the file nor its folder exists yet. That loads as an empty store, and the first set
    // makes the folder.
    auto state = loadDesiredState(path);
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_FALSE((*state)->get("alpha"));

    ASSERT_TRUE((*state)->set("alpha", "running"));
    ASSERT_TRUE((*state)->set("alpha", "stopped"));
    ASSERT_TRUE((*state)->set("beta", "running"));
    EXPECT_EQ(*readFile(path), "{\n  \"alpha\": \"stopped\",\n  \"beta\": \"running\"\n}");

    auto reloaded = loadDesiredState(path);
    ASSERT_TRUE(reloaded);
    EXPECT_EQ((*reloaded)->get("alpha"), "stopped");
    EXPECT_EQ((*reloaded)->get("beta"), "running");
}

TEST(DesiredState, LoadAcceptsEmptyAndNullButRejectsOtherShapes) {
    TempDir dir;
    struct Case {
        std::string content;
        bool ok;
    };
    // An empty file and a null mean no entries. The other shapes must fail: were they read as an
    // empty store, the next set would write over them.
    for (const Case& c : {Case{"", true}, Case{"null", true}, Case{"{\"a\":\"running\"}", true}, Case{"[]", false},
                          Case{"{\"a\":1}", false}, Case{"{", false}}) {
        const auto path = dir.path() / "state.json";
        ASSERT_TRUE(writeFileAtomic(path, c.content));
        auto state = loadDesiredState(path.string());
        EXPECT_EQ(state.has_value(), c.ok) << c.content;
    }
}

// A change that could not be saved is set back: a later write of another entry must not carry
// it into the file. A folder at the temporary path makes every write fail, even for root.
TEST(DesiredState, FailedWriteSetsTheEntryBackAndKeepsTheOldFile) {
    TempDir dir;
    const auto path = dir.path() / "state.json";
    auto state = loadDesiredState(path.string());
    ASSERT_TRUE((*state)->set("alpha", "running"));
    std::filesystem::create_directory(path.string() + ".tmp");

    // Setting back has two forms: alpha returns to its earlier value, while beta, which had none,
    // is removed again.
    EXPECT_FALSE((*state)->set("alpha", "stopped"));
    EXPECT_FALSE((*state)->set("beta", "running"));
    EXPECT_EQ((*state)->get("alpha"), "running");
    EXPECT_FALSE((*state)->get("beta"));
    EXPECT_TRUE((*state)->set("alpha", "running"));  // unchanged: nothing to write
    EXPECT_EQ(*readFile(path), "{\n  \"alpha\": \"running\"\n}");

    std::filesystem::remove(path.string() + ".tmp");
    ASSERT_TRUE((*state)->set("gamma", "stopped"));
    EXPECT_EQ(*readFile(path), "{\n  \"alpha\": \"running\",\n  \"gamma\": \"stopped\"\n}");
}

// The boot notes its starts and saves them in one write, and writes nothing when they changed
// nothing.
TEST(DesiredState, NotesAreSavedOnceAndOnlyWhenTheyChangedSomething) {
    TempDir dir;
    const auto path = dir.path() / "state.json";
    auto state = loadDesiredState(path.string());
    ASSERT_TRUE((*state)->set("alpha", "running"));
    std::filesystem::create_directory(path.string() + ".tmp");
    (*state)->note("alpha", "running");
    // The folder still blocks writing, so success here shows that no write was tried for a note
    // that equals the saved value.
    EXPECT_TRUE((*state)->saveNotes());

    (*state)->note("beta", "running");
    // Unlike a failed set, a failed saveNotes keeps the change in memory and still marked as
    // unsaved, so the second call writes beta without a new note.
    EXPECT_FALSE((*state)->saveNotes());
    std::filesystem::remove(path.string() + ".tmp");
    ASSERT_TRUE((*state)->saveNotes());
    EXPECT_EQ(*readFile(path), "{\n  \"alpha\": \"running\",\n  \"beta\": \"running\"\n}");
}

TEST(DesiredState, ShouldAutoStartPrefersTheEntryOverAutoStart) {
    TempDir dir;
    auto state = loadDesiredState((dir.path() / "state.json").string());
    ASSERT_TRUE((*state)->set("on", "running"));
    ASSERT_TRUE((*state)->set("off", "stopped"));
    ASSERT_TRUE((*state)->set("odd", "paused"));
    // `unset` leaves autoStart without a value, which counts as true. The cases hold these records
    // by reference, so the records must outlive the loop.
    LogicConfig unset, no;
    no.autoStart = false;
    struct Case {
        std::string name;
        const LogicConfig& cfg;
        bool expected;
    };
    // An entry decides by itself: "running" starts even against autoStart false, and any other
    // text, such as "paused", does not start even where the default would. autoStart is asked just
    // for "fresh", which has no entry.
    for (const Case& c : {Case{"on", no, true}, Case{"off", unset, false}, Case{"odd", unset, false},
                          Case{"fresh", unset, true}, Case{"fresh", no, false}}) {
        EXPECT_EQ(shouldAutoStart(c.name, **state, c.cfg), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace kl
