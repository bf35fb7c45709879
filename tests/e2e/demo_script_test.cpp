// The demo script that `make run` runs, with the real binaries in a temporary folder: it names
// the setting to change when its admin port is taken (leaving the folder of a demo running there
// alone), and shows the log of every logic, also of one created while it runs.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/demo_script.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

// A port with a listener is most likely a demo already running, perhaps on the same folder:
// the script stops before it touches the folder. A port that is only bound is found taken by the
// service itself once the folder is made.
TEST(DemoScript, ATakenAdminPortNamesTheSettingToChange) {
    for (const bool listening : {true, false}) {
        SCOPED_TRACE(listening ? "listening" : "bound only");
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            ASSERT_EQ(::listen(fd, 1), 0);
        }
        socklen_t length = sizeof address;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const std::uint16_t taken = ntohs(address.sin_port);

        TempDir dir;
        const std::filesystem::path inUse = dir.path() / "demo" / "logics" / "in-use.txt";
        writeText(inUse, "the running demo's\n");
        auto demo = startDemo(dir.path() / "demo", taken);
        ASSERT_TRUE(demo);
        EXPECT_EQ(demo->waitExit(60s), 1);
        ::close(fd);
        const std::string hint = "demo: the admin port " + std::to_string(taken) +
                                 " is taken — set KL_DEMO_ADMIN_PORT to another port";
        EXPECT_TRUE(demo->err().waitFor(lineContains(hint), 5s)) << demo->err().text();
        if (listening) {
            EXPECT_EQ(readText(inUse), "the running demo's\n");
            EXPECT_EQ(demo->err().text().find("lua: "), std::string::npos) << demo->err().text();
        } else {
            EXPECT_TRUE(demo->err().waitFor(lineContains("lua: admin: admin listen: "), 5s)) << demo->err().text();
            EXPECT_TRUE(demo->out().waitFor(lineContains("demo: stopped"), 5s)) << demo->out().text();
        }
    }
}

TEST(DemoScript, ShowsTheLogOfALogicCreatedWhileItRunsAndStopsEverything) {
    TempDir dir;
    const std::uint16_t port = freeLoopbackPort();
    auto demo = startDemo(dir.path() / "demo", port);
    ASSERT_TRUE(demo);
    ASSERT_TRUE(demo->waitForStderr(lineContains("lua: admin: listening on 127.0.0.1:" + std::to_string(port)), 60s))
        << demo->err().text();
    ASSERT_TRUE(demo->waitForStdout(lineContains("logic log: "), 30s)) << demo->out().text();
    // The demo is open to every program on the machine, and says so before anything else.
    EXPECT_EQ(demo->out().snapshot().front().rfind("demo: no access tokens — ", 0), 0u) << demo->out().text();
    EXPECT_EQ(adminCall(port, "GET", "/whoami").body, "{\"role\":\"open\"}\n");

    ASSERT_EQ(adminCall(port, "POST", "/logics", R"({"name":"late"})").status, 201);
    ASSERT_EQ(adminCall(port, "PUT", "/logics/late/script", R"({"content":"print('late logic says hi')\n"})").status,
              204);
    ASSERT_EQ(adminCall(port, "POST", "/logics/late/start").status, 204);
    EXPECT_TRUE(demo->waitForStdout(lineContains("late logic says hi"), 30s)) << demo->out().text();

    // What Ctrl-C does to the script: the logics stop, and what on_stop writes is still shown.
    ASSERT_TRUE(demo->signal(SIGINT));
    EXPECT_TRUE(demo->waitExit(60s).has_value());
    EXPECT_TRUE(demo->out().waitFor(lineContains("ticker stopping after"), 5s)) << demo->out().text();
    EXPECT_TRUE(demo->out().waitFor(lineContains("demo: stopped"), 5s)) << demo->out().text();
    EXPECT_TRUE(demo->err().waitFor(lineContains("lua: stopped"), 5s)) << demo->err().text();
}

}  // namespace
}  // namespace kl::test
