#include "versions/history.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "versions/versions_ops.hpp"
#include "versions_fixture.hpp"

namespace kl {
namespace {

using test::LogicFolder;

// "from>to:reason" per entry, in file order; rollback lines add "^N" for the line they undid.
std::vector<std::string> summary(const LogicFolder& logic) {
    auto entries = readHistory(logic.root());
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<std::string> out;
    if (!entries) return out;
    for (const HistoryEntry& e : *entries) {
        std::string line = e.from.value_or("null") + ">" + e.to + ":" + e.reason;
        if (e.undoes) line += "^" + std::to_string(*e.undoes);
        out.push_back(line);
    }
    return out;
}

HistoryEntry entry(std::optional<std::string> from, std::string to, ChangeReason reason,
                   std::optional<std::uint64_t> undoes = std::nullopt) {
    return HistoryEntry{.ts = "2025-01-02T03:04:05Z", .from = std::move(from), .to = std::move(to),
                        .reason = std::string(reasonText(reason)), .undoes = undoes};
}

TEST(History, LinesReadBackInOrderAndBadLinesKeepTheirNumber) {
    LogicFolder logic;
    ASSERT_TRUE(appendHistory(VersionsLock(logic.root()), entry(std::nullopt, "1.0.0", ChangeReason::create)));
    // A line someone broke by hand is skipped, yet the lines after it keep their numbers, which
    // rollback lines refer to.
    {
        const std::string broken = logic.read("history.jsonl") + "{not json\n";
        logic.file("history.jsonl", broken);
    }
    ASSERT_TRUE(appendHistory(VersionsLock(logic.root()), entry("1.0.0", "2.0.0", ChangeReason::rollback, 1)));
    EXPECT_EQ(logic.read("history.jsonl"),
              "{\"ts\":\"2025-01-02T03:04:05Z\",\"from\":null,\"to\":\"1.0.0\",\"reason\":\"create\"}\n"
              "{not json\n"
              "{\"ts\":\"2025-01-02T03:04:05Z\",\"from\":\"1.0.0\",\"to\":\"2.0.0\",\"reason\":\"rollback\","
              "\"undoes\":1}\n");
    auto entries = readHistory(logic.root());
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].line, 1u);
    EXPECT_EQ((*entries)[1].line, 3u);
}

// Read from the end, a block at a time: the newest entries come out as a plain reading of the
// whole file would give them, with the same line numbers, across block boundaries, broken,
// empty, padded and overlong lines, and with or without a final line feed.
TEST(History, TheNewestEntriesReadFromTheEndMatchAReadingOfTheWholeFile) {
    for (const bool finalLineFeed : {true, false}) {
        SCOPED_TRACE(finalLineFeed ? "ends with a line feed" : "ends without one");
        LogicFolder logic;
        std::string text;
        std::vector<std::pair<std::uint64_t, std::string>> model;  // line number and `to`, file order
        const auto entryLine = [](const std::string& to, std::size_t padding) {
            return R"({"ts":"2025-01-02T03:04:05Z","from":null,"to":")" + to + R"(","reason":"activate")" +
                   std::string(padding, ' ') + "}";
        };
        for (std::uint64_t line = 1; line <= 3000; ++line) {
            const std::string to = "1.0." + std::to_string(line);
            switch (line % 7) {
                case 0: text += "{not json"; break;
                case 1: break;  // an empty line
                case 2: text += entryLine(std::string(600, '9'), 0); break;  // not a version the service writes
                case 3:  // an entry padded by hand: kept unless the line is longer than any is read
                    text += entryLine(to, line % 500 == 3 ? 70000 : 4000);
                    if (line % 500 != 3) model.emplace_back(line, to);
                    break;
                default: text += entryLine(to, 0); model.emplace_back(line, to);
            }
            if (line < 3000 || finalLineFeed) text += '\n';
        }
        logic.file("history.jsonl", text);
        for (const std::size_t newest : {std::size_t{1}, std::size_t{7}, std::size_t{1500}, maxHistoryEntries}) {
            auto entries = readHistory(logic.root(), newest);
            ASSERT_TRUE(entries) << entries.error().message();
            const std::size_t want = std::min(newest, model.size());
            ASSERT_EQ(entries->size(), want) << newest;
            for (std::size_t i = 0; i < want; ++i) {
                const auto& [line, to] = model[model.size() - want + i];
                EXPECT_EQ((*entries)[i].line, line);
                EXPECT_EQ((*entries)[i].to, to);
            }
        }
    }
}

TEST(History, RollbackTargetWalksBackPastUndoneChanges) {
    using R = ChangeReason;
    struct Case {
        const char* what;
        std::vector<HistoryEntry> entries;
        std::optional<std::uint64_t> wantLine;  // nullopt: nothing to roll back
    };
    const std::vector<Case> cases = {
        {"empty history", {}, std::nullopt},
        {"newest change", {entry({}, "1", R::create), entry("1", "2", R::activate), entry("2", "3", R::fork)}, 3},
        {"one rollback done",
         {entry({}, "1", R::create), entry("1", "2", R::activate), entry("2", "3", R::activate),
          entry("3", "2", R::rollback, 3)},
         2},
        {"walked back to the first",
         {entry({}, "1", R::create), entry("1", "2", R::activate), entry("2", "1", R::rollback, 2)},
         1},
        {"a new change after a walk starts it again",
         {entry({}, "1", R::create), entry("1", "2", R::activate), entry("2", "1", R::rollback, 2),
          entry("1", "3", R::activate)},
         4},
        {"only rollbacks left", {entry("2", "1", R::rollback, 9)}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<HistoryEntry> numbered = c.entries;
        for (std::size_t i = 0; i < numbered.size(); ++i) numbered[i].line = i + 1;
        auto target = rollbackTarget(numbered);
        ASSERT_EQ(target.has_value(), c.wantLine.has_value());
        if (target) {
            EXPECT_EQ(target->line, *c.wantLine);
        }
    }
}

// Every operation that moves the active version leaves one line with its reason; one that
// fails, or leaves the active version where it was, leaves none.
TEST(History, VersionChangesRecordTheirReason) {
    LogicFolder logic;
    for (const char* v : {"1.0.0", "2.0.0"}) logic.folder(v);
    // One folder and no versions.yml: reconciling names it active.
    std::filesystem::remove_all(logic.path("2.0.0"));
    (void)reconcileWithHistory(logic.root());
    logic.folder("2.0.0");
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), VersionEntry{.version = "2.0.0"}));  // active unchanged
    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));                          // no change
    EXPECT_FALSE(setActiveVersion(logic.root(), "9.9.9"));                         // fails
    ASSERT_TRUE(rollBackTo(VersionsLock(logic.root()), "1.0.0", 2));
    ASSERT_TRUE(replaceVersions(logic.root(), "active: 2.0.0\nversions:\n  - version: 2.0.0\n  - version: 1.0.0\n"));
    (void)reconcileWithHistory(logic.root());                                            // nothing new
    // An edit by hand, seen at the next boot or refresh.
    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 2.0.0\n  - version: 1.0.0\n");
    (void)reconcileWithHistory(logic.root());
    EXPECT_EQ(summary(logic),
              (std::vector<std::string>{"null>1.0.0:reconcile", "1.0.0>2.0.0:activate", "2.0.0>1.0.0:rollback^2",
                                        "1.0.0>2.0.0:activate", "2.0.0>1.0.0:external"}));
}

// A change and its line stand or fall together: a line that cannot be written fails the change,
// and a file that cannot be written takes its line back, so the next line starts where the last
// good one ended. A folder standing at a file's path makes that write fail, even for root.
TEST(History, AChangeAndItsLineStandOrFallTogether) {
    LogicFolder logic;
    for (const char* v : {"1.0.0", "2.0.0"}) logic.folder(v);
    const std::string versions = "active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 2.0.0\n";
    logic.versionsFile(versions);
    (void)reconcileWithHistory(logic.root());
    const std::string history = logic.read("history.jsonl");

    // The file cannot be written: the line written before it is taken back.
    logic.folder("versions.yml.tmp");
    Status activated = setActiveVersion(logic.root(), "2.0.0");
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().message(), "open " + logic.path("versions.yml.tmp").string() + ": is a directory");
    EXPECT_EQ(logic.versionsText(), versions);
    EXPECT_EQ(logic.read("history.jsonl"), history);
    std::filesystem::remove(logic.path("versions.yml.tmp"));

    // The line cannot be written: the file is not changed.
    std::filesystem::rename(logic.path("history.jsonl"), logic.path("history.kept"));
    logic.folder("history.jsonl");
    activated = setActiveVersion(logic.root(), "2.0.0");
    ASSERT_FALSE(activated);
    EXPECT_EQ(activated.error().message(), "open " + logic.path("history.jsonl").string() + ": is a directory");
    EXPECT_EQ(logic.versionsText(), versions);
    std::filesystem::remove(logic.path("history.jsonl"));
    std::filesystem::rename(logic.path("history.kept"), logic.path("history.jsonl"));

    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
    EXPECT_EQ(summary(logic), (std::vector<std::string>{"null>1.0.0:external", "1.0.0>2.0.0:activate"}));
}

// A rollback whose version the running logic cannot load is undone whole: the active version
// goes back and the rollback line with it.
TEST(History, AnUndoneRollbackLeavesNoTrace) {
    LogicFolder logic;
    for (const char* v : {"1.0.0", "2.0.0"}) logic.folder(v);
    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 2.0.0\n");
    (void)reconcileWithHistory(logic.root());
    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
    const std::string history = logic.read("history.jsonl");
    const std::string versions = logic.versionsText();

    VersionsLock held(logic.root());
    auto rollback = rollBackTo(held, "1.0.0", 2);
    ASSERT_TRUE(rollback) << rollback.error().message();
    EXPECT_EQ(loadVersions(logic.root())->active, "1.0.0");
    ASSERT_TRUE(undoRollBack(held, *rollback));
    EXPECT_EQ(loadVersions(logic.root())->active, "2.0.0");
    EXPECT_EQ(logic.read("history.jsonl"), history);
}

TEST(History, AFolderFoundWithAFileButNoHistoryIsAnExternalChange) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n");
    (void)reconcileWithHistory(logic.root());
    (void)reconcileWithHistory(logic.root());
    EXPECT_EQ(summary(logic), (std::vector<std::string>{"null>1.0.0:external"}));
}

}  // namespace
}  // namespace kl
