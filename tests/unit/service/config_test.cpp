/*
 * Runs loadConfig on real files and checks the resulting record or the error text. The YAML config
 * supplies the settings, a manifest.json beside it supplies the admin port, and two environment
 * variables can replace the API key and the folder in which the manifest is looked for. The
 * fixture clears both variables and writes a valid manifest before each test, so a test states
 * just what it changes. The error cases also pin down the accepted range of the numeric settings
 * and the order in which the two files are read.
 */
#include "service/config.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

class ConfigTest : public ::testing::Test {
protected:
    // Both variables are cleared first, so that values from the shell running the tests cannot
    // change a result.
    void SetUp() override {
        ::unsetenv("KORVELUND_API_KEY");
        ::unsetenv("KL_VERSION_DIR");
        // A load without a usable admin.port fails, so even the tests that are about the config
        // alone need this manifest.
        writeManifest(R"({"admin": {"port": 8091}})");
    }
    void TearDown() override {
        ::unsetenv("KORVELUND_API_KEY");
        ::unsetenv("KL_VERSION_DIR");
    }
    std::string configPath() const { return (dir.path() / "config.yml").string(); }
    // ASSERT_TRUE returns from this helper alone: after a failed write the test is marked failed
    // but its body goes on.
    void writeConfig(const std::string& text) { ASSERT_TRUE(writeFileAtomic(configPath(), text)); }
    void writeManifest(const std::string& text) { ASSERT_TRUE(writeFileAtomic(dir.path() / "manifest.json", text)); }

    TempDir dir;
};

TEST_F(ConfigTest, EmptyFileGivesDefaults) {
    // Neither text holds a YAML document. Both must load as a config with no keys set, not fail as
    // end of input.
    for (const char* text : {"", "# only a comment\n"}) {
        writeConfig(text);
        auto config = loadConfig(configPath());
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->korvelundWsUrl, "ws://localhost:8080/ws");
        EXPECT_EQ(config->name, "lua");
        EXPECT_EQ(config->reconnectBaseMs, 500);
        EXPECT_EQ(config->reconnectMaxMs, 30000);
        EXPECT_EQ(config->hookTimeoutMs, 250);
        // This number comes from the fixture's manifest and is not a built-in default.
        EXPECT_EQ(config->adminPort, 8091);
        EXPECT_EQ(config->adminHeaderTimeoutMs, 10000);
        EXPECT_EQ(config->adminBodyTimeoutMs, 30000);
        EXPECT_EQ(config->adminWriteTimeoutMs, 30000);
        EXPECT_EQ(config->adminIdleTimeoutMs, 60000);
        EXPECT_EQ(config->maxEnvelopeBytes, 1048576);
        EXPECT_EQ(config->logMaxMb, 16);
        EXPECT_EQ(config->storeLimitMb, 16);
    }
}

TEST_F(ConfigTest, FileValuesReferencesAndNullsApply) {
    ::setenv("KL_TEST_PORT_MS", "750", 1);
    // reconnect_base_ms has no value, which is a null and leaves the default of 500. unknown_key
    // does not fail the load. Several numbers sit exactly on a limit, to show that the limits are
    // included: 1 and 86400000 for the admin timeouts, 1024 for the envelope and 4096 for the log.
    writeConfig("name: hubby\nreconnect_base_ms:\nreconnect_max_ms: ${KL_TEST_PORT_MS}\nhook_timeout_ms: 99\n"
                "unknown_key: [1, 2]\nkorvelund_api_key: from-file\nadmin_header_timeout_ms: 1\n"
                "admin_body_timeout_ms: 2\nadmin_write_timeout_ms: 3\nadmin_idle_timeout_ms: 86400000\n"
                "max_envelope_bytes: 1024\nlog_max_mb: 4096\nstore_limit_mb: 2\n");
    auto config = loadConfig(configPath());
    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->name, "hubby");
    EXPECT_EQ(config->reconnectBaseMs, 500);
    EXPECT_EQ(config->reconnectMaxMs, 750);
    EXPECT_EQ(config->hookTimeoutMs, 99);
    EXPECT_EQ(config->korvelundApiKey, "from-file");
    EXPECT_EQ(config->adminHeaderTimeoutMs, 1);
    EXPECT_EQ(config->adminBodyTimeoutMs, 2);
    EXPECT_EQ(config->adminWriteTimeoutMs, 3);
    EXPECT_EQ(config->adminIdleTimeoutMs, 86400000);
    EXPECT_EQ(config->maxEnvelopeBytes, 1024);
    EXPECT_EQ(config->logMaxMb, 4096);
    EXPECT_EQ(config->storeLimitMb, 2);
}

TEST_F(ConfigTest, ApiKeyFromEnvironmentOnlyWhenNotEmpty) {
    writeConfig("korvelund_api_key: from-file\n");
    ::setenv("KORVELUND_API_KEY", "", 1);
    // A variable that is set but empty counts as not set, so the key from the file stands. The
    // environment is looked at on each load, which is why the second load sees the new value.
    EXPECT_EQ(loadConfig(configPath())->korvelundApiKey, "from-file");
    ::setenv("KORVELUND_API_KEY", "from-env", 1);
    EXPECT_EQ(loadConfig(configPath())->korvelundApiKey, "from-env");
}

TEST_F(ConfigTest, EmptyNameFallsBackToWorkingDirectoryWithWarning) {
    writeConfig("name: \"\"\n");
    const auto cwd = std::filesystem::current_path();
    // The fallback name is the last part of the working directory's path, so the test moves into a
    // folder whose name it knows.
    const auto workDir = dir.path() / "svc-dir";
    std::filesystem::create_directory(workDir);
    std::filesystem::current_path(workDir);

    CapturedServiceLog log;
    auto config = loadConfig(configPath());
    // The working directory belongs to the whole process. It is put back before any assertion,
    // since a failed ASSERT would leave the test early and later tests would run in a folder that
    // the fixture removes.
    std::filesystem::current_path(cwd);

    ASSERT_TRUE(config) << config.error().message();
    EXPECT_EQ(config->name, "svc-dir");
    const std::string line = log.text();
    EXPECT_NE(line.find("config: no `name:` set; falling back to \"svc-dir\" (working directory) — set "
                                     "`name: svc-dir` in config.yml\n"),
              std::string::npos)
        << line;
}

TEST_F(ConfigTest, ErrorsNameTheirCause) {
    const std::string manifest = (dir.path() / "manifest.json").string();
    struct Case {
        std::string config, manifest, error;
    };
    // Each case breaks one of the two files and keeps the other valid. A reference is expanded
    // even under a key the config does not know, so `b` fails the load. Numbers are tried just
    // past a limit: 1023 and 67108865 lie one outside 1024-67108864. An absent port is reported as
    // 0, the same as a port written as 0, which is why the message says "missing or out of range".
    const Case cases[] = {
        {"a: 1\nb: ${KL_TEST_UNSET_VAR}\n", R"({"admin":{"port":1}})",
         "config line 2: environment variable KL_TEST_UNSET_VAR is not set (or empty) and ${KL_TEST_UNSET_VAR} has "
         "no :-default"},
        {"hook_timeout_ms: soon\n", R"({"admin":{"port":1}})", "yaml: line 1:"},
        {"logic_memory_limit_mb: -1\n", R"({"admin":{"port":1}})", "logic_memory_limit_mb -1 is out of range 1-1048576"},
        {"logic_memory_limit_mb: 0\n", R"({"admin":{"port":1}})", "logic_memory_limit_mb 0 is out of range 1-1048576"},
        {"admin_header_timeout_ms: 0\n", R"({"admin":{"port":1}})",
         "admin_header_timeout_ms 0 is out of range 1-86400000"},
        {"admin_body_timeout_ms: -5\n", R"({"admin":{"port":1}})", "admin_body_timeout_ms -5 is out of range 1-86400000"},
        {"admin_write_timeout_ms: 0\n", R"({"admin":{"port":1}})", "admin_write_timeout_ms 0 is out of range 1-86400000"},
        {"admin_idle_timeout_ms: 86400001\n", R"({"admin":{"port":1}})",
         "admin_idle_timeout_ms 86400001 is out of range 1-86400000"},
        {"max_envelope_bytes: 1023\n", R"({"admin":{"port":1}})", "max_envelope_bytes 1023 is out of range 1024-67108864"},
        {"max_envelope_bytes: 67108865\n", R"({"admin":{"port":1}})",
         "max_envelope_bytes 67108865 is out of range 1024-67108864"},
        {"log_max_mb: 0\n", R"({"admin":{"port":1}})", "log_max_mb 0 is out of range 1-4096"},
        {"log_max_mb: 4097\n", R"({"admin":{"port":1}})", "log_max_mb 4097 is out of range 1-4096"},
        {"store_limit_mb: 0\n", R"({"admin":{"port":1}})", "store_limit_mb 0 is out of range 1-1048576"},
        {"korvelund_ws_url: http://hub.example/ws?key=secret\n", R"({"admin":{"port":1}})",
         R"(korvelund_ws_url: scheme "http" is not ws or wss)"},
        {"korvelund_ws_url: hub.example:8080/ws\n", R"({"admin":{"port":1}})",
         R"(korvelund_ws_url: scheme "" is not ws or wss)"},
        {"", R"({"other":1})", manifest + ": admin.port 0 is missing or out of range 1-65535"},
        {"", R"({"ADMIN":{"Port":0}})", manifest + ": admin.port 0 is missing or out of range 1-65535"},
        {"", R"({"admin":{"port":65536}})", manifest + ": admin.port 65536 is missing or out of range 1-65535"},
        {"", R"({"admin":{"port":"8080"}})", "parse " + manifest + ": "},
        {"", "not json", "parse " + manifest + ": "},
    };
    for (const Case& c : cases) {
        writeConfig(c.config);
        writeManifest(c.manifest);
        auto config = loadConfig(configPath());
        ASSERT_FALSE(config) << c.config << c.manifest;
        EXPECT_EQ(config.error().message().rfind(c.error, 0), 0u) << config.error().message();
    }
    // The last case left an empty config, which is valid, so the absent manifest is the one thing
    // that can fail here.
    std::filesystem::remove(manifest);
    auto missing = loadConfig(configPath());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read " + manifest + ": open " + manifest + ": no such file or directory");

    // Now both files are gone and the error names the config, which shows that the config is read
    // before the manifest.
    std::filesystem::remove(configPath());
    auto noConfig = loadConfig(configPath());
    ASSERT_FALSE(noConfig);
    EXPECT_EQ(noConfig.error().message(), configPath() + " does not exist — check the -config path");
}

TEST_F(ConfigTest, HubUrlSchemeIsWsOrWssInAnyCase) {
    // The scheme is compared without regard to case, but the URL is stored as it was written:
    // "WSS" is not turned into lower case.
    for (const char* url : {"ws://127.0.0.1:9/ws", "WSS://hub.example/ws"}) {
        writeConfig(std::string("korvelund_ws_url: ") + url + "\n");
        auto config = loadConfig(configPath());
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->korvelundWsUrl, url);
    }
}

TEST_F(ConfigTest, VersionDirReplacesTheConfigFolderForTheManifest) {
    writeConfig("");
    // The fixture's manifest with port 8091 is still beside the config, so reading 9100 proves
    // that the other folder was used in its place and not merely as a second choice.
    TempDir other;
    ASSERT_TRUE(writeFileAtomic(other.path() / "manifest.json", R"({"admin":{"port":9100}})"));
    ::setenv("KL_VERSION_DIR", other.path().c_str(), 1);
    EXPECT_EQ(loadConfig(configPath())->adminPort, 9100);
}

}  // namespace
}  // namespace kl
