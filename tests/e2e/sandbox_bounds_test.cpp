// The real service with scripts whose compiling would take minutes: a stop, SIGTERM and the
// boot must each wait no longer than the time limit that applies.

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

using std::chrono::steady_clock;

// Without the bound on compiling, each of these waits takes minutes.
constexpr auto kLoadAllowance = 3s;

// A timer that compiles a 300,000-term or chain: about a quarter of an hour of parser work
// on a quiet machine, cut off at the logic's hook limit.
constexpr auto kHookLimit = 1s;
constexpr const char* kHookLimitConfig = "hook_timeout_ms: 1000\n";
constexpr const char* kCompilingTimer =
    "Korvelund.after(0, function()\n"
    "  print('compiling')\n"
    "  local f, err = loadstring('local x = ' .. string.rep('x or ', 300000) .. 'x')\n"
    "  print('compiled', err)\n"
    "end)\n";

TEST(SandboxBounds, StopAndSigtermWaitNoLongerThanTheHookLimitForACompile) {
    for (const bool bySignal : {false, true}) {
        SCOPED_TRACE(bySignal ? "SIGTERM" : "POST stop");
        ServiceFolder folder;
        folder.addLogic("compiler", kHookLimitConfig, kCompilingTimer);
        auto service = startListening(folder);
        ASSERT_TRUE(service);
        ASSERT_TRUE(folder.logEventuallyHas("compiler", " compiling\n")) << folder.readLogicLog("compiler");

        const auto start = steady_clock::now();
        if (bySignal) {
            EXPECT_EQ(stopService(*service, 60s), 0);
        } else {
            const HttpAnswer answer = adminCall(folder.adminPort(), "POST", "/logics/compiler/stop");
            EXPECT_EQ(answer.status, 204) << answer.body;
        }
        EXPECT_LT(steady_clock::now() - start, kHookLimit + 1s + kLoadAllowance);
        const std::string log = folder.readLogicLog("compiler");
        EXPECT_NE(log.find("timer timed out (1/5 consecutive)"), std::string::npos) << log;
        EXPECT_EQ(log.find(" compiled"), std::string::npos) << log;
        if (!bySignal) {
            EXPECT_EQ(stopService(*service), 0);
        }
    }
}

TEST(SandboxBounds, BootWaitsNoLongerThanTheTopLevelBoundForACompile) {
    ServiceFolder folder;
    std::string chain = "local x = ";
    for (int i = 0; i < 300000; ++i) chain += "x or ";
    folder.addLogic("compiler", "", chain + "x\n");
    folder.addLogic("other", "", "print('other started')\n");

    const auto start = steady_clock::now();
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    EXPECT_LT(steady_clock::now() - start, 10s + kLoadAllowance);
    EXPECT_TRUE(service->err().text().find("lua: compiler: start: load script: top level still running after 10000ms") !=
                std::string::npos)
        << service->err().text();
    EXPECT_TRUE(folder.logEventuallyHas("other", " other started\n"));
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
