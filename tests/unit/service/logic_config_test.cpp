/*
 * Covers both ways of reading a logic's YAML config and the way of writing it. loadLogicConfig
 * reads a file and expands its references, parseLogicConfig takes text as it stands, and
 * writeLogicConfig turns the record back into YAML. Known keys fill typed fields; other keys stay
 * as YAML nodes in params, which the param helper resolves for comparison. The round-trip test
 * ties these together by writing a parsed record, loading it and writing it again.
 */
#include "service/logic_config.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "common/yaml/yaml_resolve.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

class LogicConfigFile : public ::testing::Test {
protected:
    // Each call replaces the same config.yml, so the path returned earlier then leads to the new
    // content. The stream is closed before the return, which a load straight afterwards relies on.
    std::filesystem::path write(const std::string& content) {
        const auto path = dir_.path() / "config.yml";
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    TempDir dir_;
};

// Meant for scalar params. A param that is a mapping, such as `limits`, is checked through its
// node kind.
yaml::ScalarValue param(const LogicConfig& c, const std::string& key) {
    return yaml::resolveScalar(*c.params.at(key)).value();
}

TEST_F(LogicConfigFile, AFileWithoutADocumentGivesTheDefaults) {
    for (std::string content : {"", "# just a comment\n"}) {
        auto config = loadLogicConfig(write(content));
        ASSERT_TRUE(config.has_value()) << config.error().message();
        EXPECT_EQ(config->runtime, "lua");
        EXPECT_EQ(config->name, "");
        EXPECT_TRUE(config->params.empty());
        // The field stays without a value, so "not stated" can be told from a written true.
        // autoStartOrDefault is what turns it into true.
        EXPECT_FALSE(config->autoStart.has_value());
        EXPECT_TRUE(config->autoStartOrDefault());
    }
}

TEST_F(LogicConfigFile, KnownKeysFillTheRecordAndEveryOtherKeyBecomesAParam) {
    ::setenv("KL_T_TICK", "250", 1);
    auto config = loadLogicConfig(write("name: Door sensor\n"
                                        "description: watches the door\n"
                                        "runtime: lua\n"
                                        "auto_start: false\n"
                                        "tick_interval_ms: ${KL_T_TICK}\n"
                                        "hook_timeout_ms: 40\n"
                                        "store_limit_mb: 2\n"
                                        "threshold: 0.5\n"
                                        "when: 2024-01-02\n"
                                        "big: 9007199254740993\n"
                                        "limits: {1: a}\n"));
    ::unsetenv("KL_T_TICK");
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->name, "Door sensor");
    EXPECT_EQ(config->description, "watches the door");
    EXPECT_EQ(config->runtime, "lua");
    EXPECT_EQ(config->autoStart, false);
    EXPECT_FALSE(config->autoStartOrDefault());
    EXPECT_EQ(config->tickIntervalMs, 250);
    EXPECT_EQ(config->hookTimeoutMs, 40);
    EXPECT_EQ(config->storeLimitMb, 2);
    // The four are threshold, when, big and limits. Keys that filled a field are not repeated in
    // params, otherwise they would be written twice.
    ASSERT_EQ(config->params.size(), 4u);
    EXPECT_EQ(param(*config, "threshold"), yaml::ScalarValue(0.5));
    EXPECT_TRUE(std::holds_alternative<Timestamp>(param(*config, "when")));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so equality shows that the number
    // never passed through floating point.
    EXPECT_EQ(param(*config, "big"), yaml::ScalarValue(std::int64_t{9007199254740993}));
    EXPECT_EQ(config->params.at("limits")->kind, yaml::NodeKind::Mapping);
}

TEST_F(LogicConfigFile, FailuresAreReturned) {
    auto missing = loadLogicConfig(dir_.path() / "absent.yml");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().isNotFound());
    EXPECT_EQ(missing.error().message(), "open " + (dir_.path() / "absent.yml").string() + ": no such file or directory");

    ::unsetenv("KL_T_UNSET");
    struct Case {
        std::string content;
        std::string message;
    };
    const Case cases[] = {
        {"name: x\ntick_interval_ms: soon\n", "yaml: line 2: cannot read \"soon\" as an integer"},
        {"auto_start: yes\n", "yaml: line 1: cannot read \"yes\" as a boolean"},
        {"name: [a]\n", "yaml: line 1: cannot read a sequence as text"},
        {"name: a\nname: b\n", "yaml: line 2: key \"name\" appears twice in one mapping (first on line 1)"},
        {"name: x\nsecret: ${KL_T_UNSET}\n",
         "config line 2: environment variable KL_T_UNSET is not set (or empty) and ${KL_T_UNSET} has no :-default"},
        {"name: 'x\n", "yaml: line 2: found unexpected end of stream"},
    };
    for (const Case& c : cases) {
        auto config = loadLogicConfig(write(c.content));
        ASSERT_FALSE(config.has_value()) << c.content;
        EXPECT_EQ(config.error().message(), c.message);
    }
}

TEST(ParseLogicConfig, ReadsTheTextAsItStands) {
    // The variable is not needed: without expansion the reference is ordinary text and ends up in
    // `name` unchanged, where loadLogicConfig would return an error.
    auto config = parseLogicConfig("name: ${KL_T_UNSET}\ncolour: blue\n");
    ASSERT_TRUE(config.has_value()) << config.error().message();
    EXPECT_EQ(config->name, "${KL_T_UNSET}");
    EXPECT_EQ(config->params.size(), 1u);

    EXPECT_EQ(parseLogicConfig("hook_timeout_ms: x\n").error().message(),
              "yaml: line 1: cannot read \"x\" as an integer");
    EXPECT_EQ(parseLogicConfig("a: [\n").error().message(), "yaml: line 2: did not find expected node content");
}

TEST(WriteLogicConfig, KeysComeInTheirOrderAndEmptyOptionalsAreLeftOut) {
    struct Case {
        LogicConfig config;
        std::string want;
    };
    // Designated initialisers must follow the order in which the fields are declared, and a field
    // left out takes its default.
    LogicConfig full{.name = "door",
                     .description = "watches: the door",
                     .runtime = "lua",
                     .autoStart = false,
                     .tickIntervalMs = 1000,
                     .hookTimeoutMs = -5,
                     .storeLimitMb = 64};
    // `name` and `runtime` are written even when empty, while an empty description and unset
    // optionals are dropped. Quotes appear where plain text would read back differently: "1.5" as
    // a number, " padded " without its spaces, "watches: the door" as a mapping. The writer does
    // not check ranges, so -5 is written as it is.
    const Case cases[] = {
        {LogicConfig{.name = "door"}, "name: door\nruntime: lua\n"},
        {LogicConfig{}, "name: \"\"\nruntime: lua\n"},
        {LogicConfig{.name = "1.5", .description = " padded ", .runtime = ""},
         "name: \"1.5\"\ndescription: \" padded \"\nruntime: \"\"\n"},
        {LogicConfig{.autoStart = true}, "name: \"\"\nruntime: lua\nauto_start: true\n"},
        {full,
         "name: door\ndescription: \"watches: the door\"\nruntime: lua\nauto_start: false\n"
         "tick_interval_ms: 1000\nhook_timeout_ms: -5\nstore_limit_mb: 64\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(writeLogicConfig(c.config), c.want);
}

TEST_F(LogicConfigFile, AWrittenConfigReadsBackAsTheSameRecord) {
    // The keys are out of order on purpose. Known keys come out first in a fixed order, then the
    // params sorted by name: alpha, mid, zeta. Values are written in one normal form, so 0x10
    // becomes 16, ~ becomes null and the date becomes a full UTC timestamp, while "2" keeps its
    // quotes and so remains text.
    auto original = parseLogicConfig("zeta: [1, \"2\", 2024-01-02]\n"
                                      "name: x\n"
                                      "alpha:\n"
                                      "    nested: 0x10\n"
                                      "runtime: lua\n"
                                      "tick_interval_ms: 5\n"
                                      "mid: ~\n");
    ASSERT_TRUE(original.has_value()) << original.error().message();
    const std::string text = writeLogicConfig(*original);
    EXPECT_EQ(text,
              "name: x\n"
              "runtime: lua\n"
              "tick_interval_ms: 5\n"
              "alpha:\n"
              "    nested: 16\n"
              "mid: null\n"
              "zeta:\n"
              "    - 1\n"
              "    - \"2\"\n"
              "    - 2024-01-02T00:00:00Z\n");
    auto back = loadLogicConfig(write(text));
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(back->name, "x");
    EXPECT_EQ(back->tickIntervalMs, 5);
    // Params are nodes reached through pointers, so the written text stands in for comparing them.
    // Equal text also shows that a second round changes nothing more.
    EXPECT_EQ(writeLogicConfig(*back), text);
}

// Whatever names no runtime names "lua", through either reader; any other runtime is kept.
TEST_F(LogicConfigFile, NoRuntimeMeansLuaInBothReaders) {
    struct Case {
        std::string content;
        std::string runtime;
    };
    // An absent key, a null and an empty string all give "lua". Thus a record with an empty
    // runtime, which writeLogicConfig writes as `runtime: ""`, reads back as "lua". The value is
    // not trimmed, so " lua" keeps its space, and "py" is kept though it is not the default.
    const Case cases[] = {
        {"", "lua"},
        {"# only a comment\n", "lua"},
        {"greeting: hi\n", "lua"},
        {"runtime:\n", "lua"},
        {"runtime: ~\n", "lua"},
        {"runtime: \"\"\n", "lua"},
        {"runtime: lua\n", "lua"},
        {"runtime: py\n", "py"},
        {"runtime: \" lua\"\n", " lua"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        auto parsed = parseLogicConfig(c.content);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
        EXPECT_EQ(parsed->runtime, c.runtime);

        // The same text goes through the file reader too, so a default applied in one reader alone
        // would show up here.
        auto loaded = loadLogicConfig(write(c.content));
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message();
        EXPECT_EQ(loaded->runtime, c.runtime);
    }
}

}  // namespace
}  // namespace kl
