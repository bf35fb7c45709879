// The load tool as a real process: its load client counts every answer that its echo client
// sends back through the development hub.

#include <csignal>

#include <gtest/gtest.h>

#include "support/json_at.hpp"
#include "support/started_hub.hpp"

namespace kl::test {
namespace {

using namespace std::chrono_literals;

// Runs the load tool twice against one development hub, first as an echo client and then as a load
// client, and checks the JSON summary that the load client prints. The echo client must report
// that it is ready before the load starts, because the load counts on its answers. At the end both
// the echo client and the hub are stopped and must exit with 0.
constexpr auto wait = 20s;

TEST(LoadTool, LoadModeCountsEveryAnswerFromTheEchoClient) {
    auto hub = startHub({"--quiet"});
    ASSERT_TRUE(hub);
    const std::string port = std::to_string(hub->port());
    auto echo = ChildProcess::spawn({.program = KL_LOAD_BINARY, .args = {"echo", "--port", port}});
    ASSERT_TRUE(echo);
    ASSERT_TRUE((*echo)->waitForStdout(lineContains("echo: ready"), wait)) << (*echo)->err().text();

    auto load = ChildProcess::spawn(
        {.program = KL_LOAD_BINARY, .args = {"load", "--port", port, "--count", "2000", "--window", "16"}});
    ASSERT_TRUE(load);
    // The load client ends by itself after its 2000 messages, so its exit gets a longer limit than
    // `wait`; the summary is then looked up in its output.
    EXPECT_EQ((*load)->waitExit(120s), 0) << (*load)->err().text();
    auto line = (*load)->waitForStdout(lineContains(R"("mode":"load")"), wait);
    ASSERT_TRUE(line);
    const std::string& summary = line->text;
    EXPECT_EQ(jsonAt(summary, {"received"}), "2000") << summary;
    EXPECT_EQ(jsonAt(summary, {"lost"}), "0");
    EXPECT_EQ(jsonAt(summary, {"samples"}), "2000");
    EXPECT_NE(jsonAt(summary, {"p99_us"}), "0");

    ASSERT_TRUE((*echo)->signal(SIGTERM));
    EXPECT_EQ((*echo)->waitExit(wait), 0);
    EXPECT_EQ(hub->stop(), 0);
    EXPECT_TRUE(hub->process().waitForStdout(lineContains("devhub: stopped"), wait));
}

}  // namespace
}  // namespace kl::test
