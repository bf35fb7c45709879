/*
 * Exercises the two ways a logic gets a local version: createLocalVersion, which gives a logic
 * without versions its 0.1.0, and forkLocalVersion, which copies an existing version folder and
 * puts an edited script in it. A test lays files in a LogicFolder, runs the operation, then
 * compares the files on disk and reads versions.yml back through loadVersions. The fork tests
 * share a fixture whose active version came from the Hub. Failure tests compare the names in the
 * logic folder, since a refused operation must not leave a half-made version behind.
 */
#include "versions/local_versions.hpp"

#include <latch>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "versions/manifest.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"
#include "versions_fixture.hpp"

namespace kl {
namespace {

using test::LogicFolder;

TEST(CreateLocalVersion, GivesAnEmptyFolderItsFirstVersion) {
    LogicFolder logic;
    ASSERT_TRUE(createLocalVersion(logic.root(), "alerts", "", "lua"));
    EXPECT_EQ(logic.read("0.1.0/main.lua"), "-- alerts\n");
    // The expected text comes from localManifest itself, so this shows that the name, the empty
    // description and the version reach it unchanged; the exact bytes are pinned in
    // manifest_test.cpp.
    EXPECT_EQ(logic.read("0.1.0/manifest.json"), localManifest("alerts", "", "0.1.0"));
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc) << doc.error().message();
    EXPECT_EQ(doc->active, "0.1.0");
    ASSERT_EQ(doc->versions.size(), 1u);
    EXPECT_EQ(doc->versions[0].source, "local");
    EXPECT_EQ(doc->versions[0].protocol, "1.1");
    EXPECT_TRUE(doc->versions[0].installedAt);
    EXPECT_TRUE(checkVersionProtocol(logic.path("0.1.0")));
}

TEST(CreateLocalVersion, CopiesAFlatLayoutScriptAndKeepsAnExistingOne) {
    LogicFolder logic;
    logic.file("main.lua", "print('flat')\n");
    ASSERT_TRUE(createLocalVersion(logic.root(), "alerts", "Price alerts", "lua"));
    EXPECT_EQ(logic.read("0.1.0/main.lua"), "print('flat')\n");
    EXPECT_EQ(logic.read("main.lua"), "print('flat')\n");

    // With a script in both places the one already in 0.1.0 wins, so creating the version must not
    // copy the flat script over it.
    LogicFolder other;
    other.file("0.1.0/main.lua", "print('kept')\n");
    other.file("main.lua", "print('flat')\n");
    ASSERT_TRUE(createLocalVersion(other.root(), "alerts", "", "lua"));
    EXPECT_EQ(other.read("0.1.0/main.lua"), "print('kept')\n");
}

TEST(CreateLocalVersion, DoesNothingWhenVersionsAlreadyLoad) {
    LogicFolder logic;
    logic.folder("2.0.0");
    // This text has no header and a two-space indent, unlike what a rewrite produces, so the byte
    // comparison below would catch a rewrite even if it kept the same content.
    const std::string versions = "active: 2.0.0\nversions:\n  - version: 2.0.0\n";
    logic.versionsFile(versions);
    ASSERT_TRUE(createLocalVersion(logic.root(), "alerts", "", "lua"));
    EXPECT_FALSE(std::filesystem::exists(logic.path("0.1.0")));
    EXPECT_EQ(logic.versionsText(), versions);
}

// The names in the logic folder: what a failed operation left behind shows here.
std::set<std::string> entries(const LogicFolder& logic) {
    std::set<std::string> names;
    // The listing is not recursive, so a change inside a version folder does not show here.
    for (const auto& entry : std::filesystem::directory_iterator(logic.root())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(CreateLocalVersion, AnUnloadableFileFailsTheRegistrationWithItsOwnErrorAndLeavesNoFolder) {
    LogicFolder logic;
    // An existing file with an empty list is an error, not the same as having no file, so it must
    // not be replaced by a fresh 0.1.0 registration.
    logic.versionsFile("active: 1.0.0\nversions: []\n");
    Status s = createLocalVersion(logic.root(), "alerts", "", "lua");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(), "invalid versions.yml: versions list is empty");
    // Comparing the whole set also shows that no lock or temporary file stays in the logic folder.
    EXPECT_EQ(entries(logic), std::set<std::string>{"versions.yml"});
}

// A logic whose active version 2.0.0 was installed from the Hub.
class Fork : public ::testing::Test {
protected:
    void SetUp() override {
        logic.file("2.0.0/main.lua", "-- hub script\n");
        // Unsorted keys, 1.50, 1e2 and angle brackets are here because the rewritten manifest must
        // normalise each of them.
        logic.file("2.0.0/manifest.json",
                   R"({"version":"2.0.0","protocol":"1.1","name":"alerts","meta":{"z":1.50,"a":[1e2,"<x>"]}})");
        logic.file("2.0.0/README.md", "# Alerts\n");
        // The marker and the assets subfolder are the two things a fork must leave behind; the
        // README beside them is a plain file and is copied.
        logic.file("2.0.0/.korvelund-module.json", "{}");
        logic.file("2.0.0/assets/logo.txt", "logo");
        logic.versionsFile("active: 2.0.0\nversions:\n  - version: 2.0.0\n    source: hub\n");
    }
    // The source is given as a folder name inside the logic and turned into a full path; the
    // script becomes the fork's main.lua in place of the source's own.
    Result<std::string> fork(std::string_view source = "2.0.0", std::string_view script = "-- edited\n") {
        return forkLocalVersion(logic.root(), logic.path(source), "lua", script);
    }
    LogicFolder logic;
};

TEST_F(Fork, CopiesPlainFilesWritesTheScriptAndActivates) {
    auto version = fork();
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(*version, "2.0.0+local.1");
    EXPECT_EQ(logic.read("2.0.0+local.1/main.lua"), "-- edited\n");
    EXPECT_EQ(logic.read("2.0.0+local.1/README.md"), "# Alerts\n");
    // A copied marker would make the fork count as installed from the Hub.
    EXPECT_FALSE(std::filesystem::exists(logic.path("2.0.0+local.1/.korvelund-module.json")));
    EXPECT_FALSE(std::filesystem::exists(logic.path("2.0.0+local.1/assets")));
    // The manifest is parsed and written anew: keys are sorted at both depths, 1e2 becomes 100,
    // 1.50 becomes 1.5, the angle brackets are escaped, and the version is replaced by the fork's
    // own. Unknown keys such as meta survive.
    EXPECT_EQ(logic.read("2.0.0+local.1/manifest.json"),
              "{\n"
              "  \"meta\": {\n"
              "    \"a\": [\n"
              "      100,\n"
              "      \"\\u003cx\\u003e\"\n"
              "    ],\n"
              "    \"z\": 1.5\n"
              "  },\n"
              "  \"name\": \"alerts\",\n"
              "  \"protocol\": \"1.1\",\n"
              "  \"version\": \"2.0.0+local.1\"\n"
              "}\n");
    EXPECT_EQ(logic.read("2.0.0/main.lua"), "-- hub script\n");

    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->active, "2.0.0+local.1");
    // The new entry goes to the front of the list, ahead of the version it was forked from.
    EXPECT_EQ(doc->versions[0].version, "2.0.0+local.1");
    EXPECT_EQ(doc->versions[0].source, "local");
    EXPECT_EQ(doc->versions[0].protocol, "1.1");
}

TEST_F(Fork, NumbersPerBaseAndSkipsExistingFolders) {
    ASSERT_EQ(fork().value(), "2.0.0+local.1");
    // Going back to 2.0.0 does not restart the count: local.1 is still there, so the next fork is
    // local.2.
    ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
    EXPECT_EQ(fork().value(), "2.0.0+local.2");
    // A fork of a fork, or of a build of the same base, counts on from the same base.
    EXPECT_EQ(fork("2.0.0+local.2").value(), "2.0.0+local.3");
    logic.file("2.0.0+build.7/main.lua", "-- build\n");
    logic.folder("2.0.0+local.4");  // stray folder left from before
    ASSERT_TRUE(registerVersion(VersionsLock(logic.root()), VersionEntry{.version = "2.0.0+build.7"}));
    // The base of 2.0.0+build.7 is 2.0.0, where local.1 to local.3 are registered and local.4
    // exists just as a folder, so the first free number is 5.
    EXPECT_EQ(fork("2.0.0+build.7").value(), "2.0.0+local.5");
}

TEST_F(Fork, UsesTheDefaultManifestWhenTheSourceHasNoObject) {
    // The first three texts are an array, a null and broken JSON; the empty string is the test's
    // own sign for removing the file.
    for (const char* manifest : {"[1,2]", "null", "not json", ""}) {
        if (*manifest) {
            logic.file("2.0.0/manifest.json", manifest);
        } else {
            std::filesystem::remove(logic.path("2.0.0/manifest.json"));
        }
        // From the second round on, the previous round's fork is active, so this puts 2.0.0 back.
        // The forks stay registered, which is why the expected version is taken from the result
        // and not written out.
        ASSERT_TRUE(setActiveVersion(logic.root(), "2.0.0"));
        auto version = fork();
        ASSERT_TRUE(version) << version.error().message();
        EXPECT_EQ(logic.read(fmt::format("{}/manifest.json", *version)),
                  fmt::format("{{\n"
                              "  \"description\": \"local edit\",\n"
                              "  \"itemType\": \"logic\",\n"
                              "  \"name\": \"alerts\",\n"
                              "  \"protocol\": \"1.1\",\n"
                              "  \"summary\": \"local edit\",\n"
                              "  \"version\": \"{}\"\n"
                              "}}\n",
                              *version))
            << manifest;
    }
}

// A version still listed though its folder was deleted by hand is not given again: the fork
// takes the next number.
TEST_F(Fork, SkipsAVersionStillListedWhoseFolderIsGone) {
    // The file still loads, because a folder is required just for the active version.
    logic.versionsFile(
        "active: 2.0.0\nversions:\n  - version: 2.0.0\n  - version: 2.0.0+local.1\n    source: local\n");
    auto version = fork();
    ASSERT_TRUE(version) << version.error().message();
    EXPECT_EQ(*version, "2.0.0+local.2");
    EXPECT_FALSE(std::filesystem::exists(logic.path("2.0.0+local.1")));
}

TEST_F(Fork, LeavesNoFolderWhenTheRegistrationFails) {
    logic.versionsFile("active: 2.0.0\nversions: []\n");
    // Taken after the broken versions.yml is in place, so any difference later comes from the
    // fork.
    const std::set<std::string> before = entries(logic);
    auto version = fork();
    ASSERT_FALSE(version);
    EXPECT_EQ(version.error().message(), "invalid versions.yml: versions list is empty");
    EXPECT_EQ(entries(logic), before);
}

// Forks of one logic at the same moment each get a folder of their own: every fork's script
// ends up in the folder of the version it was given, and every version is registered.
TEST_F(Fork, ConcurrentForksNeverShareAFolder) {
    constexpr int forks = 8;
    // Filled in advance so that each thread assigns to its own element and the vector never grows
    // while threads run. A slot that was not reached would report "not run".
    std::vector<Result<std::string>> results(forks, Result<std::string>(fail("not run")));
    {
        // Holds the threads back until all eight have arrived, so the forks really overlap. It is
        // declared before the threads and so outlives them.
        std::latch start(forks);
        // Leaving the block joins the threads, so the results are complete before they are read
        // below.
        std::vector<std::jthread> threads;
        for (int i = 0; i < forks; ++i) {
            // The index is captured by value because the loop changes it while earlier threads are
            // still running.
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                results[i] = fork("2.0.0", fmt::format("-- fork {}\n", i));
            });
        }
    }
    std::set<std::string> versions;
    for (int i = 0; i < forks; ++i) {
        ASSERT_TRUE(results[i]) << results[i].error().message();
        versions.insert(*results[i]);
        EXPECT_EQ(logic.read(*results[i] + "/main.lua"), fmt::format("-- fork {}\n", i));
    }
    // The set drops duplicates, so eight names mean that no version was handed out twice.
    EXPECT_EQ(versions.size(), static_cast<std::size_t>(forks));
    auto doc = loadVersions(logic.root());
    ASSERT_TRUE(doc);
    // Eight forks plus the Hub version make 9; a lost update of versions.yml would leave fewer.
    EXPECT_EQ(doc->versions.size(), 1u + forks);
    for (const std::string& v : versions) EXPECT_TRUE(doc->has(v)) << v;
}

}  // namespace
}  // namespace kl
