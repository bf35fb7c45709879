/*
 * Covers reading, checking and rewriting versions.yml. Loading separates a missing file from an
 * invalid one, and the loader that also reports the marker is held to the same answers. Changes
 * through setActiveVersion, registerVersion and mutateVersions write the document out in a fixed
 * layout, while replaceVersions stores the given text as it is. Either way, the new text goes
 * through a temporary file that is renamed into place, so most tests here compare bytes to show
 * that a refused or failed change left the old file alone.
 */
#include "versions/versions_file.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "versions/manifest.hpp"
#include "versions/versions_ops.hpp"
#include "versions_fixture.hpp"

namespace kl {
namespace {

using test::header;
using test::LogicFolder;

// Mixes what a person may write by hand: comments, keys out of order, unknown keys at both levels,
// a hexadecimal number, a flow list and a bare date. The rewrite test below shows what becomes of
// each.
constexpr std::string_view handEdited =
    "# my own note, lost at the next rewrite\n"
    "zeta: 1\n"
    "versions:\n"
    "  - protocol: 1.1   # unquoted: still the text 1.1\n"
    "    version: 1.0.0\n"
    "    custom: yes\n"
    "    installed_at: 2024-01-02T03:04:05.500+02:00\n"
    "    another: 0x10\n"
    "  - version: 0.9.0\n"
    "    sha256: abc\n"
    "    source: hub\n"
    "active: 1.0.0\n"
    "alpha:\n"
    "  nested: [1, 2]\n"
    "released: 2024-01-02\n";

TEST(VersionsRewrite, IsByteExactWithSortedExtraKeysAndOneHeader) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.folder("0.9.0");
    logic.versionsFile(handEdited);

    ASSERT_TRUE(setActiveVersion(logic.root(), "0.9.0"));
    // Known keys come first in a fixed order and unknown ones follow, sorted. Values are
    // normalised: 0x10 becomes 16, .500 seconds become .5, and the bare date becomes a UTC
    // timestamp. The protocol gets quotes so that it stays text and is not read as the number 1.1.
    // The comments are gone.
    const std::string expected = std::string(header) +
                                 "active: 0.9.0\n"
                                 "versions:\n"
                                 "    - version: 1.0.0\n"
                                 "      installed_at: 2024-01-02T03:04:05.5+02:00\n"
                                 "      protocol: \"1.1\"\n"
                                 "      another: 16\n"
                                 "      custom: yes\n"
                                 "    - version: 0.9.0\n"
                                 "      source: hub\n"
                                 "      sha256: abc\n"
                                 "alpha:\n"
                                 "    nested:\n"
                                 "        - 1\n"
                                 "        - 2\n"
                                 "released: 2024-01-02T00:00:00Z\n"
                                 "zeta: 1\n";
    EXPECT_EQ(logic.versionsText(), expected);

    // A second rewrite of a rewritten file changes only what was changed: the header stays single.
    ASSERT_TRUE(setActiveVersion(logic.root(), "1.0.0"));
    std::string again = expected;
    // The replaced text "active: 0.9.0" is 13 characters long, and nothing else in the file may
    // differ.
    again.replace(again.find("active: 0.9.0"), 13, "active: 1.0.0");
    EXPECT_EQ(logic.versionsText(), again);
}

TEST(LoadVersions, TellsTheFourStatesApart) {
    LogicFolder logic;
    auto none = loadVersions(logic.root());
    ASSERT_FALSE(none);
    // The missing file has an error value of its own, so callers can recognise it without
    // comparing messages.
    EXPECT_TRUE(none.error().is(errNoVersions()));
    EXPECT_EQ(none.error().message(), "no versions.yml");

    logic.versionsFile("active: 1.0.0\nversions: []\n");
    // The folder 1.0.0 is missing as well, so this message shows that the list is checked before
    // the folder.
    EXPECT_EQ(loadVersions(logic.root()).error().message(), "invalid versions.yml: versions list is empty");

    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 2.0.0\n");
    EXPECT_EQ(loadVersions(logic.root()).error().message(),
              "invalid versions.yml: active version 1.0.0 has no directory");

    // Only the active version needs its folder.
    logic.folder("1.0.0");
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->active, "1.0.0");
    EXPECT_EQ(doc->versions.size(), 2u);

    // A file standing where the active folder belongs is not a folder.
    logic.versionsFile("active: 2.0.0\nversions:\n  - version: 2.0.0\n");
    logic.file("2.0.0", "not a folder");
    EXPECT_EQ(loadVersions(logic.root()).error().message(),
              "invalid versions.yml: active version 2.0.0 has no directory");
}

// The summaries' loader tests the marker before the folder; it must still tell the same states
// apart as loadVersions, and see the marker as hasMarker does.
TEST(LoadVersionsWithMarker, AgreesWithLoadVersionsAndHasMarker) {
    const std::string one = "active: 1.0.0\nversions:\n  - version: 1.0.0\n";
    std::string large = "active: 1.0.0\nversions:\n";
    // The active version is listed last, beyond 40000 bytes, so a loader that stopped after its
    // first read would not find it in the list.
    for (int i = 0; large.size() < 40000; ++i) large += "  - version: 0.0." + std::to_string(i) + "\n";
    large += "  - version: 1.0.0\n";
    std::string exact = one + "#";
    // The padding is one long YAML comment, so the content equals that of the short file; 16383
    // characters and the newline make 16384.
    exact.resize(16383, '#');
    exact += "\n";  // 16 KiB: fills the first read exactly

    struct Case {
        const char* name;
        std::function<void(const test::LogicFolder&)> lay;
        // Compared as a prefix, because the text after "read" comes from the system in the case of
        // a folder named versions.yml.
        std::string error;  // empty when it loads
        bool hub = false;
    };
    // A relative target is resolved from the folder that holds the link, so "real" finds its
    // neighbour in the logic folder and "gone" finds nothing.
    const auto linkTo = [](const test::LogicFolder& logic, std::string_view target, std::string_view name) {
        std::filesystem::create_symlink(target, logic.path(name));
    };
    // The lambdas refer to the texts above by reference, which holds because they run in the loop
    // below, within the same scope.
    const Case cases[] = {
        {"no file", [](auto&) {}, "no versions.yml"},
        {"invalid file", [](auto& l) { l.versionsFile("active: 1.0.0\n"); },
         "invalid versions.yml: versions list is empty"},
        {"no active folder", [&](auto& l) { l.versionsFile(one); },
         "invalid versions.yml: active version 1.0.0 has no directory"},
        {"a file as active folder", [&](auto& l) { l.versionsFile(one); l.file("1.0.0", "x"); },
         "invalid versions.yml: active version 1.0.0 has no directory"},
        {"a dangling link as active folder", [&](auto& l) { l.versionsFile(one); linkTo(l, "gone", "1.0.0"); },
         "invalid versions.yml: active version 1.0.0 has no directory"},
        {"a folder as versions.yml", [](auto& l) { l.folder("versions.yml"); }, "read"},
        {"no marker", [&](auto& l) { l.versionsFile(one); l.folder("1.0.0"); }, ""},
        {"marker file", [&](auto& l) { l.versionsFile(one); l.file("1.0.0/.korvelund-module.json", "{}"); }, "", true},
        {"marker folder", [&](auto& l) { l.versionsFile(one); l.folder("1.0.0/.korvelund-module.json"); }, "", true},
        {"dangling marker link",
         [&](auto& l) { l.versionsFile(one); l.folder("1.0.0"); linkTo(l, "gone", "1.0.0/.korvelund-module.json"); },
         ""},
        {"linked active folder with marker",
         [&](auto& l) { l.versionsFile(one); l.file("real/.korvelund-module.json", "{}"); linkTo(l, "real", "1.0.0"); },
         "", true},
        {"a file of several reads", [&](auto& l) { l.versionsFile(large); l.folder("1.0.0"); }, ""},
        {"a file filling the first read", [&](auto& l) { l.versionsFile(exact); l.folder("1.0.0"); }, ""},
    };
    for (const Case& c : cases) {
        test::LogicFolder logic;
        c.lay(logic);
        auto plain = loadVersions(logic.root());
        auto withMarker = loadVersionsWithMarker(logic.root().string());
        // Stops the test on disagreement; after this line, testing one result is enough before
        // reading either.
        ASSERT_EQ(bool(plain), bool(withMarker)) << c.name;
        if (!plain) {
            EXPECT_EQ(withMarker.error().message(), plain.error().message()) << c.name;
            EXPECT_FALSE(c.error.empty()) << c.name << ": " << plain.error().message();
            EXPECT_TRUE(plain.error().message().starts_with(c.error)) << c.name << ": " << plain.error().message();
            // Just the missing file may be reported as having no versions; a broken file passed
            // off as that could be taken for a fresh logic.
            EXPECT_EQ(withMarker.error().is(errNoVersions()), c.error == "no versions.yml") << c.name;
            continue;
        }
        EXPECT_EQ(c.error, "") << c.name;
        EXPECT_EQ(withMarker->doc.active, plain->active) << c.name;
        EXPECT_EQ(withMarker->doc.versions.size(), plain->versions.size()) << c.name;
        EXPECT_EQ(withMarker->hubInstalled, c.hub) << c.name;
        // Ties the loader's combined answer to the separate check, including for links and for a
        // folder in place of the marker file.
        EXPECT_EQ(hasMarker(logic.path(plain->active)), c.hub) << c.name;
    }
}

TEST(ReplaceVersions, StoresValidTextByteForByteAndRefusesTheRest) {
    LogicFolder logic;
    logic.folder("1.0.0");
    const std::string original = "active: 1.0.0\nversions:\n  - version: 1.0.0\n";
    logic.versionsFile(original);

    // Comments, odd spacing and the unindented list would not survive a rewrite, so equality shows
    // that the text was stored as given. Version 3.0.0 has no folder, which is allowed while it is
    // not active.
    const std::string withComments = "# mine\nactive: 1.0.0   # keep\nversions:\n- version: 1.0.0\n- version: 3.0.0\n";
    auto stored = replaceVersions(logic.root(), withComments);
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->versions.size(), 2u);
    EXPECT_EQ(logic.versionsText(), withComments);

    // The first text lists its active version but has no folder for it; the second names an active
    // version that is not in the list.
    const std::pair<std::string, std::string> refused[] = {
        {"active: 3.0.0\nversions:\n  - version: 3.0.0\n",
         "invalid versions.yml: active version 3.0.0 has no directory"},
        {"active: 9.0.0\nversions:\n  - version: 1.0.0\n",
         "invalid versions.yml: `active` \"9.0.0\" is not set to a listed version"},
    };
    for (const auto& [text, message] : refused) {
        auto result = replaceVersions(logic.root(), text);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), message);
        // The file must still hold the last accepted text, not the one the test began with.
        EXPECT_EQ(logic.versionsText(), withComments);
    }
}

// Whatever fails before the rename leaves the previous file exactly as it was. A folder
// standing at the temporary path makes the temporary file unopenable, even for root.
TEST(VersionsAtomicWrite, PreviousFileSurvivesAFailureBeforeTheRename) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.folder("2.0.0");
    const std::string original = "active: 1.0.0\nversions:\n  - version: 1.0.0\n";
    logic.versionsFile(original);
    logic.folder("versions.yml.tmp");

    EXPECT_FALSE(writeVersionsAtomic(logic.root(), "garbage"));
    // Version 1.0.0 is already active, so the expected failure shows that the file is written even
    // when nothing changes.
    EXPECT_FALSE(setActiveVersion(logic.root(), "1.0.0"));
    EXPECT_FALSE(registerVersion(VersionsLock(logic.root()), VersionEntry{.version = "2.0.0"}));
    // The text is valid and the folder 2.0.0 exists, so the blocked temporary path is what makes
    // this fail.
    EXPECT_FALSE(replaceVersions(logic.root(), "active: 2.0.0\nversions:\n  - version: 2.0.0\n"));
    EXPECT_EQ(logic.versionsText(), original);
    EXPECT_TRUE(loadVersions(logic.root()));
}

TEST(VersionsAtomicWrite, StaleTemporaryFileIsOverwrittenAndNeverRead) {
    LogicFolder logic;
    logic.folder("1.0.0");
    // There is no versions.yml yet, just this leftover, whose content must not influence the
    // result.
    logic.file("versions.yml.tmp", "active: broken\n");
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), VersionEntry{.version = "1.0.0"}));
    // The rename has moved the temporary file to its final name, so nothing remains here.
    EXPECT_EQ(logic.read("versions.yml.tmp"), "<missing>");
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc) << doc.error().message();
    // The first version registered in a logic without versions becomes the active one.
    EXPECT_EQ(doc->active, "1.0.0");
}

TEST(MutateVersions, ErrorOfTheMutationWritesNothing) {
    LogicFolder logic;
    logic.folder("1.0.0");
    const std::string original = "# keep me\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n";
    logic.versionsFile(original);
    bool sawExisting = false;
    // The callback changes the document in memory and then fails, so its change has to be dropped.
    // The lock is a temporary that lasts until the end of this statement, and the second call
    // below takes its own.
    Status s = mutateVersions(VersionsLock(logic.root()), [&](VersionsDoc& doc, bool existed) -> Status {
        sawExisting = existed;
        doc.active = "changed";
        return fail("refused");
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "refused");
    EXPECT_TRUE(sawExisting);
    // Any rewrite would lose the "# keep me" comment, so equality means that the file was not
    // written.
    EXPECT_EQ(logic.versionsText(), original);

    // A change that breaks a rule is refused with the hand-edit message.
    s = mutateVersions(VersionsLock(logic.root()), [](VersionsDoc& doc, bool) -> Status {
        // The callback itself succeeds here; the duplicate is found by the check that runs between
        // the callback and the write.
        doc.versions.push_back(VersionEntry{.version = "1.0.0"});
        return {};
    });
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid versions.yml: version 1.0.0 is listed twice");
    EXPECT_EQ(logic.versionsText(), original);
}

}  // namespace
}  // namespace kl
