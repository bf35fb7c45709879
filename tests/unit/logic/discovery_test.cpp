/*
 * Builds folders of logics on disk, runs `discoverLogics` over them and checks both the returned
 * map and the log text. Three outcomes are told apart: a logic that is listed and can start, one
 * that is listed but cannot start until fixed, and a folder that is skipped with a log line. Two
 * further tests cover the hook timeout rule and when a `LogicRuntime` reports its running version.
 */
#include "logic/discovery.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

class DiscoveryTest : public ::testing::Test {
protected:
    // Not created in advance; the helpers below create it along with the first logic.
    fs::path logics() const { return dir.path() / "logics"; }

    // A failed ASSERT ends only this helper, not the test that called it, and needs a function
    // returning void.
    void logicFolder(const std::string& name, const std::string& configYaml) {
        fs::create_directories(logics() / name);
        ASSERT_TRUE(writeFileAtomic(logics() / name / "config.yml", configYaml));
    }
    // Adds a version without touching `config.yml` or `versions.yml`, so a test decides separately
    // whether those exist.
    void versionFolder(const std::string& name, const std::string& version) {
        fs::create_directories(logics() / name / version);
        ASSERT_TRUE(writeFileAtomic(logics() / name / version / "main.lua", "-- script\n"));
        ASSERT_TRUE(writeFileAtomic(logics() / name / version / "manifest.json", R"({"protocol":"1.1"})"));
    }

    TempDir dir;
};

TEST_F(DiscoveryTest, MissingFolderGivesNoLogicsAndNoLogLine) {
    CapturedServiceLog log;
    EXPECT_TRUE(discoverLogics((dir.path() / "absent").string(), {}).empty());
    EXPECT_EQ(log.text(), "");
}

// Puts all the folder states side by side in one scan, so that a bad folder is also shown not to
// stop the others from being found.
TEST_F(DiscoveryTest, FolderStatesAndTheirLogLines) {
    logicFolder("alpha", "");  // empty config: runtime lua, auto start, one version adopted
    versionFolder("alpha", "1.0.0");
    logicFolder("beta", "runtime: python\n");
    fs::create_directories(logics() / "gamma");  // no config.yml
    logicFolder("delta", "name: Delta\nthreshold: 5\nlabels: [a, b]\n");  // two versions, no versions.yml
    versionFolder("delta", "1.0.0");
    versionFolder("delta", "2.0.0");
    logicFolder(".hidden", "");
    versionFolder(".hidden", "0.1.0");
    logicFolder("epsilon", "description: typo\ntick_interval_ms: soon\n");  // listed, does not start
    versionFolder("epsilon", "1.0.0");
    for (const char* name : {"x\xff", "x\xfe"}) {  // both would show as "x\ufffd"
        logicFolder(name, "");
        versionFolder(name, "1.0.0");
    }
    ASSERT_TRUE(writeFileAtomic(logics() / "plain-file", "x"));
    // Neither the plain file nor the link counts as a logic, even though the link leads to a valid
    // one.
    fs::create_directory_symlink(logics() / "alpha", logics() / "link");

    // Starts capturing only after the folders are ready, so the text covers the scan alone.
    CapturedServiceLog log;
    LogicMap found = discoverLogics(logics().string(), {});
    const std::string text = log.text();

    // The four are alpha, delta, epsilon and .hidden; a leading dot does not exclude a folder.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_TRUE(found.count(".hidden"));
    ASSERT_TRUE(found.count("alpha"));
    ASSERT_TRUE(found.count("delta"));
    EXPECT_EQ(found["alpha"]->status(), LogicStatus::stopped);
    EXPECT_TRUE(found["alpha"]->config().autoStartOrDefault());
    // With a single version and no `versions.yml`, the scan adopts that version and writes the
    // file itself. Delta has two versions, so it is left undecided and logged.
    EXPECT_TRUE(fs::exists(logics() / "alpha" / "versions.yml"));
    const LogicConfig delta = found["delta"]->config();
    EXPECT_EQ(delta.name, "Delta");
    // Keys that are not known settings are kept as parameters: threshold and labels, but not name.
    EXPECT_EQ(delta.params.size(), 2u);
    EXPECT_TRUE(delta.params.count("threshold"));

    ASSERT_TRUE(found.count("epsilon"));
    // The unusable value "soon" is on the second line of epsilon's config.
    const std::string typo = "config.yml: yaml: line 2: ";
    // A broken config shows in two ways: `configForRun` returns the error, while `config` gives
    // defaults. Even the valid description on the first line is dropped.
    auto run = found["epsilon"]->configForRun();
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().message().starts_with(typo)) << run.error().message();
    EXPECT_TRUE(found["epsilon"]->config().autoStartOrDefault());
    EXPECT_EQ(found["epsilon"]->config().description, "");

    EXPECT_NE(text.find("lua: discover: beta: unsupported runtime \"python\" — skipping (only \"lua\" is "
                        "implemented this cycle)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("lua: discover: gamma: config.yml: open " + (logics() / "gamma" / "config.yml").string() +
                        ": no such file or directory — skipping\n"),
              std::string::npos)
        << text;
    const auto at = text.find("lua: discover: epsilon: ");
    ASSERT_NE(at, std::string::npos) << text;
    // Cuts out the one line, so that its start and end can be checked without fixing the parser's
    // wording in between.
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_TRUE(line.starts_with("lua: discover: epsilon: " + typo)) << line;
    EXPECT_TRUE(line.ends_with(" — listed but it will not start until fixed")) << line;
    // Raw strings, because the log shows the invalid bytes as escapes in quotes, which keeps the
    // two names distinguishable.
    for (const char* quoted : {R"("x\xff")", R"("x\xfe")"}) {
        EXPECT_NE(text.find("lua: discover: " + std::string(quoted) + ": name must be valid UTF-8 — skipping\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_NE(text.find("lua: discover: delta: no versions.yml — listed but it will not start until fixed\n"),
              std::string::npos)
        << text;
    // A healthy logic and an ignored link must produce no log line at all.
    EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
    EXPECT_EQ(text.find("link"), std::string::npos) << text;
}

// A positive value from the logic wins, then a positive one from the service, then 250 ms. So (40,
// 100) gives 40, (0, 100) gives 100, and (0, -5) falls through to 250.
TEST(LogicRuntime, HookTimeoutRule) {
    struct Case {
        std::int64_t logic, service, expected;
    };
    for (const Case& c : {Case{0, 0, 250}, Case{0, 100, 100}, Case{0, -5, 250}, Case{40, 100, 40}, Case{-1, 0, 250}}) {
        EXPECT_EQ(hookTimeoutFor(c.logic, c.service).count(), c.expected) << c.logic << " " << c.service;
    }
}

// The version can be set before the status changes, but it is reported only while the status is
// running, so a crashed logic shows none.
TEST(LogicRuntime, RunningVersionOnlyWhileRunning) {
    LogicRuntime runtime("alpha", "/nonexistent", LogicConfig{}, {});
    runtime.setRunningVersion("1.0.0");
    EXPECT_EQ(runtime.runningVersion(), "");
    runtime.setStatus(LogicStatus::running);
    EXPECT_EQ(runtime.runningVersion(), "1.0.0");
    runtime.setStatus(LogicStatus::crashed);
    EXPECT_EQ(runtime.runningVersion(), "");
}

}  // namespace
}  // namespace kl
