// Start, stop, refresh, config write and delete requests racing on one logic. Every start writes a start line
// to the logic's log, every run ends with an on_stop line, and a running logic ticks in between;
// so the log shows at once whether a logic ever ran twice, or ran on outside a start and a stop.

#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/admin_service.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* config = "auto_start: false\ntick_interval_ms: 20\n";
constexpr const char* script =
    "function on_tick() print(\"tick\") end\n"
    "function on_stop() print(\"on_stop ran\") end\n";

const std::string configBody = R"({"content":"auto_start: false\ntick_interval_ms: 20\n"})";

struct Outcome {
    std::string op;
    int status;
    std::string body;
};

std::vector<Outcome> storm(std::uint16_t port, unsigned seed, int requests) {
    std::mt19937 random(seed);
    std::vector<Outcome> outcomes;
    for (int i = 0; i < requests; ++i) {
        // Deletes are rare, so that most of a round races starts, stops, refreshes and writes.
        const unsigned pick = random() % 20;
        const std::string op = pick < 6 ? "start" : pick < 11 ? "stop" : pick < 15 ? "refresh" : pick < 18 ? "config" : "delete";
        HttpAnswer answer = op == "delete"   ? adminCall(port, "DELETE", "/logics/x")
                            : op == "config" ? adminCall(port, "PUT", "/logics/x/config", configBody)
                                             : adminCall(port, "POST", "/logics/x/" + op);
        outcomes.push_back({op, answer.status, answer.body});
    }
    return outcomes;
}

// Whether the log is a sequence of whole runs: a start line, ticks, an on_stop line, with at
// most the last run still going. `running` receives whether it is.
::testing::AssertionResult runsNeverOverlap(const std::string& log, bool& running) {
    std::istringstream lines(log);
    std::string line;
    running = false;
    for (int n = 1; std::getline(lines, line); ++n) {
        if (line.find("--- starting x ") != std::string::npos) {
            if (running) return ::testing::AssertionFailure() << "line " << n << ": a second start while running";
            running = true;
        } else if (line.find("on_stop ran") != std::string::npos) {
            if (!running) return ::testing::AssertionFailure() << "line " << n << ": a stop without a run";
            running = false;
        } else if (line.find("tick") != std::string::npos && !running) {
            return ::testing::AssertionFailure() << "line " << n << ": a tick outside any run";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(AdminConcurrency, RacingLifecycleRequestsLeaveOneLogicConsistent) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const fs::path x = folder.logicsPath() / "x";

    const std::set<int> allowed{200, 204, 404, 409};
    constexpr int rounds = 6;
    constexpr int threads = 4;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        folder.addLogic("x", config, script);
        ASSERT_EQ(adminCall(port, "POST", "/logics/x/refresh").status, 200);

        std::vector<std::vector<Outcome>> results(threads);
        {
            std::vector<std::jthread> workers;
            for (int t = 0; t < threads; ++t) {
                workers.emplace_back([&, t] { results[t] = storm(port, 1000u * round + t, 20); });
            }
        }
        for (const auto& outcomes : results) {
            for (const Outcome& o : outcomes) {
                EXPECT_TRUE(allowed.contains(o.status)) << o.op << ": " << o.status << " " << o.body;
            }
        }

        const HttpAnswer summary = adminCall(port, "GET", "/logics/x");
        if (summary.status == 404) {
            EXPECT_FALSE(fs::exists(x));
            EXPECT_EQ(adminCall(port, "GET", "/logics").body, "[]\n");
            continue;
        }
        ASSERT_EQ(summary.status, 200);
        // A refresh racing a delete neither brings the name back nor leaves part of the folder.
        EXPECT_TRUE(fs::exists(x));
        bool running = false;
        EXPECT_TRUE(runsNeverOverlap(folder.readLogicLog("x"), running));
        EXPECT_EQ(running, summary.body.find(R"("status":"running")") != std::string::npos) << summary.body;

        adminCall(port, "POST", "/logics/x/stop");
        ASSERT_EQ(adminCall(port, "DELETE", "/logics/x").status, 204);
        ASSERT_FALSE(fs::exists(x));
    }

    // A folder of the same name that the service does not know: a run left over from before
    // would tick or run on_stop into its log before the shutdown is over.
    folder.addLogic("x", config, script);
    EXPECT_EQ(stopService(*service), 0);
    EXPECT_FALSE(fs::exists(x / "logs.txt")) << folder.readLogicLog("x");
}

}  // namespace
}  // namespace kl::test
