// The admin API of the real service: routing outside the table, the answer conventions, the
// logic summary with its omission rules, listening, and its part in start-up and shutdown.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <future>

#include <gtest/gtest.h>

#include "support/admin_service.hpp"

namespace kl::test {
namespace {

// Runs the service as a separate process and judges it from outside: by its HTTP answers, its
// standard error, its exit status and the files it leaves behind. Every test lays out its own
// ServiceFolder with configs and Lua scripts first, then starts the service and calls it on that
// folder's admin port. Logics may still be starting once the API answers, so tests that need one
// running wait for that status before going on. The last two tests look at the edges of the
// service's life, a start that fails and a stop by signal, and read the files only after the
// process has exited.
constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* noop = "-- nothing to do\n";
constexpr const char* printsOnStop = "function on_stop() print(\"on_stop ran\") end\n";

TEST(AdminServer, RoutesOutsideTheTableAnswerLikeHttpClientsExpect) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    struct Case {
        const char* method;
        const char* target;
        int status;
        // A null body is not compared, as for the redirects, while an empty string demands an
        // empty body, as for HEAD.
        const char* body;
        const char* header;  // name in lower case
        const char* headerValue;
    };
    // No logic exists in this folder, so the list is an empty array. The 405 rows name a logic x
    // that does not exist either: the method is judged before the logic is looked up, or they
    // would get 404. In the first redirect "." drops out and ".." removes x, which leaves
    // /logics/nosuch.
    const Case cases[] = {
        {"GET", "/logics", 200, "[]\n", "content-type", "application/json"},
        {"HEAD", "/logics", 200, "", "content-type", "application/json"},
        {"GET", "/logics/nosuch", 404, "unknown logic\n", "content-type", "text/plain; charset=utf-8"},
        {"GET", "/logics/nosuch", 404, "unknown logic\n", "x-content-type-options", "nosniff"},
        {"PATCH", "/logics", 405, "Method Not Allowed\n", "allow", "GET, HEAD, POST"},
        {"GET", "/logics/x/start", 405, "Method Not Allowed\n", "allow", "POST"},
        {"GET", "/logics/x/versions/1.0.0", 405, "Method Not Allowed\n", "allow", "DELETE"},
        {"GET", "/logics/", 404, "404 page not found\n", "content-type", "text/plain; charset=utf-8"},
        {"GET", "/elsewhere", 404, "404 page not found\n", nullptr, nullptr},
        {"GET", "/logics/./x/../nosuch", 301, nullptr, "location", "/logics/nosuch"},
        {"GET", "//logics", 301, nullptr, "location", "/logics"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        HttpAnswer answer = adminCall(port, c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << answer.body;
        if (c.body != nullptr) {
            EXPECT_EQ(answer.body, c.body);
        }
        if (c.header != nullptr) {
            EXPECT_EQ(answer.headers[c.header], c.headerValue);
        }
    }
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminServer, SummariesFollowTheOmissionRulesAndTheListIsSortedByBytes) {
    ServiceFolder folder;
    // With <, > and & in the description, B covers the escaping. It is also the one logic here
    // with a tick interval, a key the other summaries leave out.
    folder.addLogic("B", "description: \"x <y> & z\"\nauto_start: false\ntick_interval_ms: 500\n", noop);
    // The presence of this file makes the summary say hub_installed; the logics without it omit
    // the key.
    writeText(folder.logicsPath() / "B" / "1.0.0" / ".korvelund-module.json", "{}\n");
    folder.addLogic("a", "description: runs at boot\n", noop);  // no auto_start: it starts
    writeText(folder.logicsPath() / "c" / "config.yml", quietConfig);  // no versions.yml
    folder.addLogic("d e", quietConfig, noop);  // reached through a percent-encoded segment

    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "a", "running"));

    const std::string b =
        R"({"name":"B","description":"x \u003cy\u003e \u0026 z","runtime":"lua","status":"stopped",)"
        R"("auto_start":false,"tick_interval_ms":500,"active_version":"1.0.0","hub_installed":true,)"
        R"("versions":["1.0.0"]})";
    const std::string a =
        R"({"name":"a","description":"runs at boot","runtime":"lua","status":"running","auto_start":true,)"
        R"("active_version":"1.0.0","running_version":"1.0.0","versions":["1.0.0"]})";
    // A broken layout does not drop the logic from the list: layout_error takes the place of the
    // version keys.
    const std::string c =
        R"({"name":"c","runtime":"lua","status":"stopped","auto_start":false,"layout_error":"no versions.yml"})";
    const std::string de = R"({"name":"d e","runtime":"lua","status":"stopped","auto_start":false,)"
                           R"("active_version":"1.0.0","versions":["1.0.0"]})";

    // By bytes "B" (0x42) comes before "a" (0x61); an order that ignores case would put "a" first.
    EXPECT_EQ(adminCall(port, "GET", "/logics").body, "[" + b + "," + a + "," + c + "," + de + "]\n");
    EXPECT_EQ(adminCall(port, "GET", "/logics/B").body, b + "\n");
    EXPECT_EQ(adminCall(port, "GET", "/logics/d%20e").body, de + "\n");

    // A new active version while "a" runs: the summary reads the disk afresh.
    const auto aDir = folder.logicsPath() / "a";
    writeText(aDir / "2.0.0" / "main.lua", noop);
    writeText(aDir / "2.0.0" / "manifest.json", R"({"protocol": "1.1"})");
    // Written last, so that versions.yml never names a version whose files are not there yet.
    writeText(aDir / "versions.yml", "active: 2.0.0\nversions:\n    - version: 2.0.0\n    - version: 1.0.0\n");
    // The running version stays 1.0.0, the one that was started, while the active one is now
    // 2.0.0; that difference brings in restart_pending. The versions keep the order of
    // versions.yml.
    EXPECT_EQ(adminCall(port, "GET", "/logics/a").body,
              R"({"name":"a","description":"runs at boot","runtime":"lua","status":"running","auto_start":true,)"
              R"("active_version":"2.0.0","running_version":"1.0.0","restart_pending":true,)"
              R"("versions":["2.0.0","1.0.0"]})"
              "\n");

    // Stopped, it shows neither the running version nor a pending restart.
    ASSERT_EQ(adminCall(port, "POST", "/logics/a/stop").status, 204);
    // Read without waiting: once the stop is answered with 204, the status must already be
    // stopped.
    EXPECT_EQ(adminCall(port, "GET", "/logics/a").body,
              R"({"name":"a","description":"runs at boot","runtime":"lua","status":"stopped","auto_start":true,)"
              R"("active_version":"2.0.0","versions":["2.0.0","1.0.0"]})"
              "\n");
    EXPECT_EQ(stopService(*service), 0);
}

// The port is bound before any logic starts: a port in use ends the service before anything ran.
TEST(AdminServer, PortTakenIsFatalBeforeAnyLogicStarts) {
    ServiceFolder folder;
    // The empty config leaves auto_start at its default, so this logic would start if the service
    // got that far.
    folder.addLogic("boot", "", printsOnStop);

    // The test holds the port itself, on the loopback address the service listens on, and keeps
    // the socket open until the service has exited.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(folder.adminPort());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);

    auto service = folder.start();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->waitExit(60s), 1);
    ::close(fd);
    const std::string fatal = "lua: admin: admin listen: listen tcp 127.0.0.1:" + std::to_string(folder.adminPort());
    EXPECT_TRUE(service->err().waitFor(lineContains(fatal), 1s)) << service->err().text();
    // The fatal line must also be the last one, with nothing logged after it.
    EXPECT_NE(service->err().snapshot().back().find(fatal), std::string::npos) << service->err().text();
    EXPECT_FALSE(service->err().waitFor(lineContains("lua: boot: start"), 0s)) << service->err().text();
    EXPECT_FALSE(std::filesystem::exists(folder.logicsPath() / "boot" / "logs.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "state.json"));
}

TEST(AdminServer, ShutdownStopsLogicsKeepsDesiredStateAndFinishesRequestsInFlight) {
    ServiceFolder folder;
    folder.addLogic("steady", "", printsOnStop);
    // A top level that never returns, so that the signal comes while its start request is open.
    folder.addLogic("slow", quietConfig, "while true do end\n");

    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "steady", "running"));

    // The call blocks until it is answered, so it needs a thread of its own. With
    // std::launch::async it starts at once; a deferred call would run only in get(), after the
    // signal.
    auto start = std::async(std::launch::async, [port] { return adminCall(port, "POST", "/logics/slow/start"); });
    // This log line shows that the start is under way. Without the wait, the signal could arrive
    // before the request does.
    ASSERT_TRUE(folder.logEventuallyHas("slow", "--- starting slow", 0, 30s));
    ASSERT_TRUE(service->signal(SIGTERM));

    // The shutdown cuts the start short, and its request is still answered.
    const HttpAnswer answer = start.get();
    EXPECT_EQ(answer.status, 500) << answer.body;
    EXPECT_EQ(answer.body, "load script: top level cut short — the service is stopping\n");
    // The cut-off start fails its own request only; the service still exits with 0.
    EXPECT_EQ(service->waitExit(60s), 0) << service->err().text();
    EXPECT_TRUE(service->err().waitFor(lineContains("lua: stopped"), 1s));
    EXPECT_NE(folder.readLogicLog("steady").find("on_stop ran"), std::string::npos);

    // A shutdown is not an operator's stop: the running logic starts again at the next boot,
    // and the start that never finished recorded nothing.
    const std::string state = readText(folder.path() / "state.json");
    EXPECT_NE(state.find(R"("steady": "running")"), std::string::npos) << state;
    // The quoted name must be absent altogether, so neither a running nor a stopped entry may
    // exist for it.
    EXPECT_EQ(state.find(R"("slow")"), std::string::npos) << state;
}

}  // namespace
}  // namespace kl::test
