// A logic whose config.yml does not load, with the real service: it stays listed with the error
// and its line, its files can be read and its configuration written through the admin API, it
// does not start until mended, and once mended it behaves as any logic.

#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* sayDescription = "print('description: ' .. Korvelund.config().description)\n";
constexpr const char* typeError = "description: typo\ntick_interval_ms: soon\n";
constexpr const char* syntaxError = "description: [unclosed\n";
// Where both of the above are found wrong, as every answer and log line names it.
const std::string atLineTwo = "config.yml: yaml: line 2: ";

std::string layoutError(std::uint16_t port, const std::string& name) {
    return jsonAt(adminCall(port, "GET", "/logics/" + name).body, {"layout_error"});
}

// Starts the logic, waits for its script's line, and stops it again.
void expectStartsWith(const ServiceFolder& folder, const std::string& name, const std::string& description) {
    const auto port = folder.adminPort();
    const std::size_t from = folder.readLogicLog(name).size();
    ASSERT_EQ(adminCall(port, "POST", "/logics/" + name + "/start").status, 204);
    EXPECT_TRUE(folder.logEventuallyHas(name, "description: " + description + "\n", from)) << folder.readLogicLog(name);
    EXPECT_EQ(adminCall(port, "POST", "/logics/" + name + "/stop").status, 204);
}

TEST(BrokenConfig, IsListedWithItsErrorAndMendedThroughTheApiOrOnDisk) {
    ServiceFolder folder;
    folder.addLogic("typo", typeError, sayDescription);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const fs::path config = folder.logicsPath() / "typo" / "config.yml";

    EXPECT_TRUE(service->err().waitFor(lineContains("lua: discover: typo: " + atLineTwo), 0s)) << service->err().text();
    // Listed wherever logics are: the list, the logic itself, and readiness (it should run).
    const std::string listed = adminCall(port, "GET", "/logics").body;
    EXPECT_EQ(jsonAt(listed, {"0", "name"}), "typo") << listed;
    EXPECT_EQ(jsonAt(listed, {"0", "status"}), "stopped") << listed;
    EXPECT_TRUE(jsonAt(listed, {"0", "layout_error"}).starts_with(atLineTwo)) << listed;
    EXPECT_EQ(jsonAt(listed, {"0", "versions"}), R"(["1.0.0"])") << listed;
    EXPECT_EQ(layoutError(port, "typo"), jsonAt(listed, {"0", "layout_error"}));
    EXPECT_EQ(jsonAt(adminCall(port, "GET", "/readyz").body, {"logics", "typo"}), "stopped");

    // Its files can be read; the boot's start was refused with the error, as every start is.
    EXPECT_EQ(jsonAt(adminCall(port, "GET", "/logics/typo/config").body, {"content"}), typeError);
    EXPECT_TRUE(folder.logEventuallyHas("typo", " start failed: " + atLineTwo)) << folder.readLogicLog("typo");
    EXPECT_NE(jsonAt(adminCall(port, "GET", "/logics/typo/logs").body, {"content"}).find("start failed"),
              std::string::npos);
    const HttpAnswer refused = adminCall(port, "POST", "/logics/typo/start");
    EXPECT_EQ(refused.status, 500);
    EXPECT_TRUE(refused.body.starts_with(atLineTwo)) << refused.body;

    // Mended through the API: it starts with the new configuration.
    ASSERT_EQ(adminCall(port, "PUT", "/logics/typo/config", R"({"content":"description: mended\n"})").status, 204);
    EXPECT_EQ(layoutError(port, "typo"), "<absent>");
    expectStartsWith(folder, "typo", "mended");

    // Broken on disk while it runs, and refreshed: it runs on, listed with the new error and the
    // last configuration that loaded, but neither a reload nor a test run nor a start takes the
    // broken one. Mended on disk and refreshed: it starts again.
    ASSERT_EQ(adminCall(port, "POST", "/logics/typo/start").status, 204);
    writeText(config, syntaxError);
    const HttpAnswer broken = adminCall(port, "POST", "/logics/typo/refresh");
    EXPECT_EQ(broken.status, 200);
    EXPECT_TRUE(jsonAt(broken.body, {"layout_error"}).starts_with(atLineTwo)) << broken.body;
    EXPECT_EQ(jsonAt(broken.body, {"description"}), "mended");
    EXPECT_EQ(jsonAt(broken.body, {"status"}), "running");
    for (const auto& [route, status] : {std::pair{"/reload", 422}, {"/test", 409}, {"/stop", 204}, {"/start", 500}}) {
        const HttpAnswer answer = adminCall(port, "POST", "/logics/typo" + std::string(route), "{}");
        EXPECT_EQ(answer.status, status) << route;
        if (status != 204) {
            EXPECT_TRUE(answer.body.starts_with(atLineTwo)) << route << ": " << answer.body;
        }
    }
    writeText(config, "description: mended on disk\n");
    EXPECT_EQ(jsonAt(adminCall(port, "POST", "/logics/typo/refresh").body, {"layout_error"}), "<absent>");
    expectStartsWith(folder, "typo", "mended on disk");

    // A broken logic can go.
    writeText(config, syntaxError);
    ASSERT_EQ(adminCall(port, "POST", "/logics/typo/refresh").status, 200);
    EXPECT_EQ(adminCall(port, "DELETE", "/logics/typo").status, 204);
    EXPECT_FALSE(fs::exists(folder.logicsPath() / "typo"));
    EXPECT_EQ(stopService(*service), 0);
}

// A folder that appears with a broken config.yml after boot becomes known like any other: by a
// refresh, or by a create over it, which keeps the file as it stands.
TEST(BrokenConfig, AFolderThatAppearsBrokenIsListedByARefreshOrACreate) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    for (const std::string route : {"/logics/late/refresh", "/logics"}) {
        SCOPED_TRACE(route);
        fs::remove_all(folder.logicsPath() / "late");
        folder.addLogic("late", syntaxError, sayDescription);
        const HttpAnswer answer = adminCall(port, "POST", route, route == "/logics" ? R"({"name":"late"})" : "");
        EXPECT_EQ(answer.status, route == "/logics" ? 201 : 200) << answer.body;
        EXPECT_EQ(jsonAt(answer.body, {"status"}), "stopped");
        EXPECT_TRUE(jsonAt(answer.body, {"layout_error"}).starts_with(atLineTwo)) << answer.body;
        EXPECT_EQ(readText(folder.logicsPath() / "late" / "config.yml"), syntaxError);

        ASSERT_EQ(adminCall(port, "PUT", "/logics/late/config", R"({"content":"description: now\n"})").status, 204);
        expectStartsWith(folder, "late", "now");
        ASSERT_EQ(adminCall(port, "DELETE", "/logics/late").status, 204);
    }
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
