// The real service binary: start line, orderly stop on SIGTERM, fatal configuration errors and
// a bad command line.

#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

TEST(ServiceStart, LogsStartLineAndStopsCleanlyOnSigterm) {
    ServiceFolder folder;
    folder.writeConfig("name: alpha\nhook_timeout_ms: 120\nkorvelund_ws_url: ws://127.0.0.1:9/ws\n");
    auto service = folder.start();
    ASSERT_TRUE(service);

    const std::string startLine =
        "lua: starting — name=alpha admin_port=" + std::to_string(folder.adminPort()) + " hook_timeout=120ms";
    ASSERT_TRUE(service->waitForStderr(lineContains(startLine), 30s)) << service->err().text();
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: discovered 0 logic(s) in "), 30s)) << service->err().text();

    EXPECT_EQ(stopService(*service), 0);
    EXPECT_TRUE(service->err().waitFor(lineContains("lua: stopped"), 1s)) << service->err().text();
}

TEST(ServiceStart, SignalsAfterTheFirstAreIgnoredUntilExit) {
    ServiceFolder folder;
    auto service = folder.start();
    ASSERT_TRUE(service);
    // Signals are watched from just after the start line; discovery comes later.
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: discovered"), 30s));
    ASSERT_TRUE(service->signal(SIGINT));
    ASSERT_TRUE(service->signal(SIGTERM));
    EXPECT_EQ(service->waitExit(30s), 0);
}

// Keys that name no setting are ignored as before, but each one is said, with the setting it
// most likely misspells when one is close.
TEST(ServiceStart, UnknownSettingsAreWarnedAboutOneLineEach) {
    ServiceFolder folder;
    folder.writeConfig("name: alpha\nkorvelund_ws_url: ws://127.0.0.1:9/ws\nhook_timout_ms: 3000\ncolour: blue\n"
                       "Name: beta\nlimits:\n  hook_timeout_ms: 5\n");
    auto service = folder.start();
    ASSERT_TRUE(service);
    const std::string startLine =
        "lua: starting — name=alpha admin_port=" + std::to_string(folder.adminPort()) + " hook_timeout=250ms";
    ASSERT_TRUE(service->waitForStderr(lineContains(startLine), 30s)) << service->err().text();
    // Signals are watched from just after the start line; discovery comes later.
    ASSERT_TRUE(service->waitForStderr(lineContains("lua: discovered"), 30s)) << service->err().text();
    const std::vector<std::string> warnings = {
        R"(config: unknown setting "Name" ignored — did you mean "name"?)",
        R"(config: unknown setting "colour" ignored)",
        R"(config: unknown setting "hook_timout_ms" ignored — did you mean "hook_timeout_ms"?)",
        R"(config: unknown setting "limits" ignored)",
    };
    std::size_t found = 0;
    for (const std::string& line : service->err().snapshot()) {
        const auto at = line.find("config: ");
        if (at == std::string::npos) continue;
        ASSERT_LT(found, warnings.size()) << service->err().text();
        EXPECT_EQ(line.substr(at), warnings[found]);
        ++found;
    }
    EXPECT_EQ(found, warnings.size()) << service->err().text();
    EXPECT_EQ(stopService(*service), 0);
}

TEST(ServiceStart, BadReferenceIsFatalWithItsLine) {
    ServiceFolder folder;
    folder.writeConfig("name: alpha\n\nhook_timeout_ms: ${KL_E2E_UNSET_VARIABLE}\n");
    auto service = folder.start({}, {"KL_E2E_UNSET_VARIABLE="});
    ASSERT_TRUE(service);
    EXPECT_EQ(service->waitExit(30s), 1);
    EXPECT_TRUE(service->err().waitFor(
        lineContains("lua: config: config line 3: environment variable KL_E2E_UNSET_VARIABLE is not set (or empty)"),
        1s))
        << service->err().text();
}

// An installed service reads its configuration from /etc and keeps its data in /var/lib.
TEST(ServiceStart, DataFolderHoldsLogicsAndStateApartFromTheConfiguration) {
    ServiceFolder folder;
    TempDir data;
    writeText(data.path() / "logics" / "kept" / "config.yml", "auto_start: false\n");
    auto service = folder.start({"-data", data.path().string()});
    ASSERT_TRUE(service);
    const std::string discovered = "lua: discovered 1 logic(s) in " + (data.path() / "logics").string();
    EXPECT_TRUE(service->waitForStderr(lineContains(discovered), 30s)) << service->err().text();
    EXPECT_EQ(stopService(*service), 0);
}

// Two mistakes that would otherwise surface late or never: a -config path that is not there
// (reported as a missing manifest before) and a hub URL that is not WebSocket (retried forever).
TEST(ServiceStart, MissingConfigAndNonWebSocketHubUrlAreRefusedByName) {
    ServiceFolder folder;
    const std::string missing = (folder.path() / "conifg.yml").string();
    auto wrongPath = folder.start({"-config", missing});
    ASSERT_TRUE(wrongPath);
    EXPECT_EQ(wrongPath->waitExit(30s), 1);
    EXPECT_TRUE(wrongPath->err().waitFor(
        lineContains("lua: config: " + missing + " does not exist — check the -config path"), 1s))
        << wrongPath->err().text();

    folder.writeConfig("korvelund_ws_url: http://127.0.0.1:9/ws\n");
    auto http = folder.start();
    ASSERT_TRUE(http);
    EXPECT_EQ(http->waitExit(30s), 1);
    EXPECT_TRUE(http->err().waitFor(lineContains(R"(lua: config: korvelund_ws_url: scheme "http" is not ws or wss)"), 1s))
        << http->err().text();
}

TEST(ServiceStart, UnknownOptionExitsTwoAndHelpExitsZero) {
    ServiceFolder folder;
    auto bad = folder.start({"-frobnicate"});
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->waitExit(30s), 2);

    SpawnOptions help;
    help.program = KL_SERVICE_BINARY;
    help.args = {"--help"};
    auto child = ChildProcess::spawn(help);
    ASSERT_TRUE(child);
    EXPECT_EQ((*child)->waitExit(30s), 0);
    EXPECT_TRUE((*child)->out().waitFor(lineContains("path to lua config YAML"), 1s));
}

}  // namespace
}  // namespace kl::test
