/*
 * Runs the operations that change a logic folder's versions.yml against real folders in a
 * temporary directory, then compares the file's bytes or the parsed document. Registration and
 * reconciliation receive a VersionsLock made from the folder's root, while removal, activation and
 * loading receive the root itself. A version has two halves that the tests set up separately: a
 * row in the file and a directory of the same name. Most refusals are checked twice, by the error
 * and by the file staying as it was. The last test runs registrations and activations from several
 * threads beside a reader.
 */
#include "versions/versions_ops.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/timestamp.hpp"
#include "versions/versions_file.hpp"
#include "versions_fixture.hpp"

namespace kl {
namespace {

using test::header;
using test::LogicFolder;

VersionEntry localEntry(std::string version) {
    // The time is 2025-01-02T03:04:05Z, which the expected file text below spells out. sha256
    // stays empty, so no such line is written.
    return VersionEntry{.version = std::move(version),
                        .installedAt = Timestamp{.unixSeconds = 1735787045},
                        .source = "local",
                        .protocol = "1.1"};
}

TEST(RegisterVersion, FirstRegistrationCreatesTheFileWithTheVersionActive) {
    LogicFolder logic;
    logic.folder("0.1.0");
    // The lock is a temporary, so it lives until the end of this statement and is gone before the
    // file is read back.
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), localEntry("0.1.0")));
    // The protocol is expected in quotes because YAML would otherwise take a plain 1.1 for a
    // number.
    EXPECT_EQ(logic.versionsText(), std::string(header) +
                                        "active: 0.1.0\n"
                                        "versions:\n"
                                        "    - version: 0.1.0\n"
                                        "      installed_at: 2025-01-02T03:04:05Z\n"
                                        "      source: local\n"
                                        "      protocol: \"1.1\"\n");
}

TEST(RegisterVersion, PutsTheNewEntryFirstAndKeepsActive) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.folder("2.0.0");
    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n");
    // Taken before the call, as a lower bound for the time that registration fills in when the
    // entry brings none.
    const Timestamp before = nowUtcSeconds();
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), VersionEntry{.version = "2.0.0", .source = "local"}));
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->active, "1.0.0");
    ASSERT_EQ(doc->versions.size(), 2u);
    EXPECT_EQ(doc->versions[0].version, "2.0.0");
    ASSERT_TRUE(doc->versions[0].installedAt);
    EXPECT_GE(doc->versions[0].installedAt->unixSeconds, before.unixSeconds);
    // The filled-in time is in whole seconds and UTC, so it has neither a fraction nor an offset.
    EXPECT_EQ(doc->versions[0].installedAt->nanos, 0);
    EXPECT_EQ(doc->versions[0].installedAt->offsetSeconds, 0);
}

TEST(RegisterVersion, RefusalsLeaveTheFileByteForByte) {
    LogicFolder logic;
    logic.folder("1.0.0");
    // The comment and the two-space indent would not survive a rewrite, which puts the standard
    // header and a four-space indent in their place. Comparing bytes therefore shows even a
    // rewrite that keeps the same versions.
    const std::string original = "# hand made\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n";
    logic.versionsFile(original);
    const std::pair<std::string, std::string> cases[] = {
        {"1.0.0", "version 1.0.0 is already registered"},
        {"3.0.0", "directory for 3.0.0 does not exist"},
        {"../x", "\"../x\" is not a valid semver version"},
    };
    // The cases are a version already listed, a well-formed version without a directory, and a
    // name that would lead out of the logic folder and fails as semver.
    for (const auto& [version, message] : cases) {
        Status s = registerVersion(VersionsLock(logic.root()), localEntry(version));
        ASSERT_FALSE(s) << version;
        EXPECT_EQ(s.error().message(), message);
        EXPECT_EQ(logic.versionsText(), original);
    }
}

TEST(ReconcileVersions, CreatesAFileOnlyForExactlyOneVersionFolder) {
    LogicFolder logic;
    // None of these counts as a version folder.
    for (const char* name : {".git", "tmp", "1.0"}) logic.folder(name);
    // The name is a valid version, but a plain file is not a version folder.
    logic.file("2.0.0", "a plain file");
    logic.folder("elsewhere/3.0.0");
    // A link to a directory does not count either, although its name is valid; its target does not
    // count because it lies one level too deep.
    std::filesystem::create_directory_symlink(logic.path("elsewhere/3.0.0"), logic.path("3.0.0"));

    // With no version folder at all there is nothing to make active, so no file appears.
    reconcileVersions(VersionsLock(logic.root()));
    EXPECT_EQ(logic.versionsText(), "<missing>");

    // This is now the single real version folder, so it becomes the active one. A folder does not
    // tell when or from where it was installed, hence the unknown source and no time.
    logic.folder("0.3.0");
    reconcileVersions(VersionsLock(logic.root()));
    EXPECT_EQ(logic.versionsText(), std::string(header) +
                                        "active: 0.3.0\n"
                                        "versions:\n"
                                        "    - version: 0.3.0\n"
                                        "      source: unknown\n");
}

TEST(ReconcileVersions, WritesNothingForTwoFoldersWithoutAFile) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.folder("2.0.0");
    // With two candidates neither is chosen as active, and the folder stays without a file.
    reconcileVersions(VersionsLock(logic.root()));
    EXPECT_EQ(logic.versionsText(), "<missing>");
    EXPECT_TRUE(loadVersions(logic.root()).error().is(errNoVersions()));
}

TEST(ReconcileVersions, AppendsMissingFoldersInByteOrderAndLeavesCompleteFilesAlone) {
    LogicFolder logic;
    for (const char* name : {"1.0.0", "0.2.0", "0.10.0"}) logic.folder(name);
    // Each folder has a row here, so nothing needs adding. The extra row 5.0.0 has no folder, and
    // that alone neither removes it nor causes a rewrite.
    const std::string complete = "# mine\nactive: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 0.2.0\n"
                                 "  - version: 0.10.0\n  - version: 5.0.0\n";
    logic.versionsFile(complete);
    reconcileVersions(VersionsLock(logic.root()));
    EXPECT_EQ(logic.versionsText(), complete);

    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n");
    reconcileVersions(VersionsLock(logic.root()));
    // Byte order compares characters, not numbers: 0.10.0 comes before 0.2.0 because "1" sorts
    // before "2". The row already present keeps its place at the top and gains no source.
    EXPECT_EQ(logic.versionsText(), std::string(header) +
                                        "active: 1.0.0\n"
                                        "versions:\n"
                                        "    - version: 1.0.0\n"
                                        "    - version: 0.10.0\n"
                                        "      source: unknown\n"
                                        "    - version: 0.2.0\n"
                                        "      source: unknown\n");
}

// Folders are built and removed under a temporary name while the versions lock is held; one
// found under such a name by a boot or refresh (which hold the lock) was left by a crash.
TEST(ReconcileVersions, ClearsWhatACrashLeftUnderATemporaryName) {
    // There is no versions.yml at the start, so the same call must also create one for 1.0.0, the
    // one version folder.
    LogicFolder logic;
    logic.folder("1.0.0");
    // The two leftovers differ in what follows the prefix, a mixed string here and a version
    // below; both must go, contents included.
    logic.file(".partial-Ab12Cd/main.lua", "-- cut short\n");
    logic.file(".partial-2.0.0/main.lua", "-- being removed\n");
    (void)reconcileWithHistory(logic.root());
    EXPECT_FALSE(std::filesystem::exists(logic.path(".partial-Ab12Cd")));
    EXPECT_FALSE(std::filesystem::exists(logic.path(".partial-2.0.0")));
    EXPECT_EQ(loadVersions(logic.root())->active, "1.0.0");
}

// An empty list, an active version without a directory and broken YAML are all left alone. The
// folder 1.0.0 is missing from each list, yet it is not added, so a mistake made by hand stays
// visible to its author.
TEST(ReconcileVersions, LeavesInvalidFilesAsTheyWere) {
    LogicFolder logic;
    logic.folder("1.0.0");
    for (const char* text : {"active: 1.0.0\nversions: []\n", "active: 9.0.0\nversions:\n  - version: 9.0.0\n",
                             "versions: [\n"}) {
        logic.versionsFile(text);
        reconcileVersions(VersionsLock(logic.root()));
        EXPECT_EQ(logic.versionsText(), text);
    }
}

// GoogleTest builds a new fixture for each test, so a removal in one test does not affect the
// next. The member holding the text is initialised before SetUp writes it.
class RemoveVersion : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"1.0.0", "2.0.0", "3.0.0"}) logic.folder(name);
        logic.versionsFile(original);
    }
    LogicFolder logic;
    const std::string original =
        "active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 2.0.0\n  - version: 3.0.0\n";
};

TEST_F(RemoveVersion, RefusesTheActiveAndTheRunningVersion) {
    // In turn: active with nothing running, running but not active, and active while another
    // version runs. An empty second value means that nothing runs.
    const std::pair<const char*, const char*> cases[] = {{"1.0.0", ""}, {"2.0.0", "2.0.0"}, {"1.0.0", "2.0.0"}};
    for (const auto& [version, running] : cases) {
        Status s = removeVersion(logic.root(), version, running);
        ASSERT_FALSE(s);
        EXPECT_TRUE(s.error().is(errVersionInUse()));
        // Adding context to the error must keep its identity, so callers can still test for it
        // after wrapping.
        EXPECT_TRUE(s.error().wrap("delete").is(errVersionInUse()));
        EXPECT_EQ(s.error().message(), "version is active or running");
        EXPECT_EQ(logic.versionsText(), original);
        EXPECT_TRUE(isDir(logic.path(version)));
    }
}

TEST_F(RemoveVersion, DropsTheRowAndTheFolder) {
    // A file inside makes the folder non-empty, so the removal has to be recursive.
    logic.file("3.0.0/main.lua", "-- x\n");
    ASSERT_TRUE(removeVersion(logic.root(), "3.0.0", "2.0.0"));
    EXPECT_FALSE(std::filesystem::exists(logic.path("3.0.0")));
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc);
    EXPECT_FALSE(doc->has("3.0.0"));
    EXPECT_EQ(doc->versions.size(), 2u);

    // The row went with the folder, so a second removal finds no such version.
    EXPECT_EQ(removeVersion(logic.root(), "3.0.0", "").error().message(), "unknown version 3.0.0");
    // The name is checked as semver before it is looked up, so the answer is not "unknown
    // version".
    EXPECT_EQ(removeVersion(logic.root(), "../2.0.0", "").error().message(),
              "\"../2.0.0\" is not a valid semver version");
}

TEST(SetActiveVersion, NeedsAFileAListedVersionAndItsFolder) {
    LogicFolder logic;
    logic.folder("1.0.0");
    logic.folder("4.0.0");
    // The folder exists, but activation does not create a missing file as reconciliation can.
    Status none = setActiveVersion(logic.root(), "1.0.0");
    ASSERT_FALSE(none);
    EXPECT_TRUE(none.error().is(errNoVersions()));
    EXPECT_EQ(logic.versionsText(), "<missing>");

    // The two halves are split on purpose: 4.0.0 has a folder but no row, 2.0.0 a row but no
    // folder. Each is refused with its own message until the folder for 2.0.0 is made.
    logic.versionsFile("active: 1.0.0\nversions:\n  - version: 1.0.0\n  - version: 2.0.0\n");
    EXPECT_EQ(setActiveVersion(logic.root(), "4.0.0").error().message(), "unknown version 4.0.0");
    EXPECT_EQ(setActiveVersion(logic.root(), "2.0.0").error().message(),
              "invalid versions.yml: active version 2.0.0 has no directory");
    logic.folder("2.0.0");
    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
    EXPECT_EQ(loadVersions(logic.root())->active, "2.0.0");
}

// Writers of one logic folder are serialised: concurrent registrations and activations lose
// no update, and a reader never sees anything but a whole, valid file.
TEST(VersionsConcurrency, ManyWritersLoseNoUpdateAndNeverLeaveAnInvalidFile) {
    LogicFolder logic;
    constexpr int writers = 8;
    constexpr int perWriter = 6;
    // One version is registered before the reader starts, since a missing file would count as a
    // bad read. Its major number 0 keeps it apart from the writers' versions, which run from 1.0.0
    // to 8.5.0.
    logic.folder("0.0.1");
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), localEntry("0.0.1")));
    // Registration refuses a version without a directory, so the folders must exist before the
    // writers start.
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < perWriter; ++i) logic.folder(fmt::format("{}.{}.0", w + 1, i));
    }

    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::jthread reader([&] {
        while (!done.load()) {
            if (!loadVersions(logic.root())) badReads.fetch_add(1);
        }
    });
    std::vector<std::jthread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        // The writer number is captured by value, because the loop changes it while the threads
        // run.
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i) {
                const std::string version = fmt::format("{}.{}.0", w + 1, i);
                if (!registerVersion(VersionsLock(logic.root()), localEntry(version))) failures.fetch_add(1);
                // Activation needs a listed version, so it follows the registration in the same
                // thread.
                if (!setActiveVersion(logic.root(), version)) failures.fetch_add(1);
            }
        });
    }
    // Destroying a jthread joins it, so the writers have finished after this line. Only then is
    // the reader told to stop, which keeps it reading during the whole run.
    threads.clear();
    done.store(true);
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(badReads.load(), 0);
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc) << doc.error().message();
    // One first version plus 8 times 6 makes 49 rows; a lost update would leave fewer.
    EXPECT_EQ(doc->versions.size(), 1u + writers * perWriter);
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < perWriter; ++i) EXPECT_TRUE(doc->has(fmt::format("{}.{}.0", w + 1, i)));
    }
}

}  // namespace
}  // namespace kl
