// Hostile logics against the real service, each with a victim logic beside it: what the service
// keeps for a logic is charged to that logic, so the attacker crashes while the process stays
// small; its log stays bounded; oversized patterns and envelopes never reach the hub link.

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/devhub_process.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr auto wait = 180s;
constexpr std::uint64_t residentBound = std::uint64_t{512} << 20;
// What the service may take with two logics at their 64 MiB limits, its own needs and a generous margin.
constexpr std::uint64_t twoLogicsBound = std::uint64_t{256} << 20;

// VmRSS of a process in bytes, 0 when it cannot be read.
std::uint64_t residentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

// The largest resident size of a process seen while this object lives, sampled continually.
class ResidentPeak {
public:
    explicit ResidentPeak(pid_t pid)
        : sampler_([this, pid](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  peak_ = std::max(peak_.load(), residentBytes(pid));
                  std::this_thread::sleep_for(5ms);
              }
          }) {}
    std::uint64_t peak() const { return peak_; }

private:
    std::atomic<std::uint64_t> peak_{0};
    std::jthread sampler_;
};

std::string mib(std::uint64_t bytes) { return fmt::format("{:.1f} MiB", static_cast<double>(bytes) / (1 << 20)); }

// The victim logs every envelope that reaches it.
constexpr const char* victimScript = R"(
Korvelund.subscribe('victim.in', function(e) Korvelund.log('got ' .. e.payload.n) end)
)";

std::string victimEnvelope(int n) {
    return fmt::format(R"({{"id":"v-{}","type":"data","version":"1.1","ts":1,"source":"tester","topic":"victim.in",)"
                       R"("payload":{{"n":{}}}}})",
                       n, n);
}

// Publishes envelope `n` for the victim, once the hub has a connection holding its pattern, and
// waits until the victim has logged it.
bool victimReceives(DevhubProcess& hub, const ServiceFolder& folder, int n) {
    if (!eventually([&] { return hub.publish(victimEnvelope(n)).value_or(0) >= 1; }, wait)) return false;
    return folder.logEventuallyHas("victim", "got " + std::to_string(n) + "\n");
}

std::unique_ptr<DevhubProcess> startHub(std::vector<std::string> args = {}) {
    args.push_back("--quiet");
    auto hub = DevhubProcess::start(std::move(args));
    EXPECT_TRUE(hub) << (hub ? "" : hub.error().message());
    return hub ? std::move(*hub) : nullptr;
}

std::string serviceConfig(const DevhubProcess* hub, const std::string& extra = {}) {
    // Without a hub the link points at a closed port: nothing ever drains the outbound queue.
    const std::string url = hub ? hub->wsUrl() : "ws://127.0.0.1:9/ws";
    return "name: lua\nkorvelund_ws_url: " + url + "\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n" + extra;
}

// The attacker runs `batch` on a repeating timer until its memory runs out. It must end crashed
// for lack of memory while the service stays under the bound, and the victim must go on.
void attackMemory(const std::string& batch, bool hubReachable) {
    auto hub = hubReachable ? startHub() : nullptr;
    if (hubReachable) {
        ASSERT_TRUE(hub);
    }
    ServiceFolder folder;
    folder.writeConfig(serviceConfig(hub.get()));
    folder.addLogic("victim", "", victimScript);
    folder.addLogic("attacker", "hook_timeout_ms: 5000\n",
                    "local h = function() end\nlocal i = 0\nKorvelund.every(1, function()\n" + batch + "\nend)\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    ResidentPeak resident(service->pid());
    if (hub) {
        EXPECT_TRUE(victimReceives(*hub, folder, 1)) << service->err().text();
    }

    EXPECT_TRUE(waitForStatus(folder.adminPort(), "attacker", "crashed", wait)) << folder.readLogicLog("attacker");
    EXPECT_NE(folder.readLogicLog("attacker").find("panicked: not enough memory (the logic's limit is 67108864 bytes)"),
              std::string::npos)
        << folder.readLogicLog("attacker");
    EXPECT_LT(resident.peak(), residentBound) << mib(resident.peak());
    EXPECT_LT(resident.peak(), twoLogicsBound) << mib(resident.peak());
    EXPECT_TRUE(waitForStatus(folder.adminPort(), "victim", "running", 1s));
    if (hub) {
        EXPECT_TRUE(victimReceives(*hub, folder, 2)) << service->err().text();
    }
    std::cout << "[ figures  ] peak resident " << mib(resident.peak()) << "\n";
    EXPECT_EQ(stopService(*service), 0);
}

TEST(LogicBudgets, EverNewFourKiBPatterns) {
    attackMemory("for k = 1, 100 do i = i + 1; Korvelund.subscribe('atk.' .. i .. '.' .. string.rep('x', 4000), h) end",
                 true);
}

TEST(LogicBudgets, AMillionShortPatterns) {
    attackMemory("for k = 1, 5000 do i = i + 1; Korvelund.subscribe('s' .. i, h) end", true);
}

TEST(LogicBudgets, TimersInALoop) { attackMemory("for k = 1, 5000 do Korvelund.every(1e9, h) end", true); }

TEST(LogicBudgets, MegabytePublishesWhileTheHubIsUnreachable) {
    attackMemory("Korvelund.publish({ topic = 'atk.big', payload = string.rep('x', 1000000) })", false);
}

// The largest sizes seen of logs.txt, logs.txt.1 and the two together.
struct LogSizes {
    std::uint64_t current = 0;
    std::uint64_t earlier = 0;
    std::uint64_t sum = 0;
};

std::uint64_t sizeOf(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

void sampleLogSizes(const fs::path& folder, LogSizes& largest) {
    const std::uint64_t current = sizeOf(folder / "logs.txt");
    const std::uint64_t earlier = sizeOf(folder / "logs.txt.1");
    largest.current = std::max(largest.current, current);
    largest.earlier = std::max(largest.earlier, earlier);
    largest.sum = std::max(largest.sum, current + earlier);
}

// The number that begins the last whole line of a flood log ("<time> 00001234 yyy…"), 0 if none.
long lastFloodLine(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size <= 0) return 0;
    const std::streamoff from = std::max<std::streamoff>(0, size - 2200);
    std::string tail(static_cast<std::size_t>(size - from), '\0');
    file.seekg(from);
    file.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    tail.resize(static_cast<std::size_t>(file.gcount()));
    const std::size_t end = tail.rfind('\n');
    if (end == std::string::npos || end == 0) return 0;
    const std::size_t start = tail.rfind('\n', end - 1);
    const std::string line = tail.substr(start == std::string::npos ? 0 : start + 1);
    const std::size_t number = line.find(' ');
    return number == std::string::npos ? 0 : std::strtol(line.c_str() + number + 1, nullptr, 10);
}

TEST(LogicBudgets, ALogFloodStaysUnderTwiceTheLimitAndLongLinesAreCut) {
    ServiceFolder folder;
    folder.writeConfig(serviceConfig(nullptr, "log_max_mb: 1\n"));
    folder.addLogic("victim", "", victimScript);
    folder.addLogic("flood", "", R"(
local n = 0
Korvelund.every(1, function()
  for k = 1, 200 do n = n + 1; Korvelund.log(string.format('%08d ', n) .. string.rep('y', 1000)) end
end)
)");
    folder.addLogic("long", "", "Korvelund.log(string.rep('z', 100000))\nKorvelund.log('after')\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);

    // Twenty times the limit written, at least.
    const fs::path flood = folder.logicsPath() / "flood";
    LogSizes largest;
    eventually(
        [&] {
            sampleLogSizes(flood, largest);
            return lastFloodLine(flood / "logs.txt") >= 20000;
        },
        wait, 1ms);
    EXPECT_GE(lastFloodLine(flood / "logs.txt"), 20000);
    EXPECT_LE(largest.current, 1u << 20);
    EXPECT_LE(largest.earlier, 1u << 20);
    EXPECT_LT(largest.sum, 2u << 20);

    const HttpAnswer logs = adminCall(folder.adminPort(), "GET", "/logics/long/logs");
    ASSERT_EQ(logs.status, 200);
    EXPECT_NE(logs.body.find(std::string(65536, 'z') + " … [line cut: 34464 bytes]\\n"), std::string::npos);
    EXPECT_NE(logs.body.find(" after\\n"), std::string::npos);
    EXPECT_EQ(stopService(*service), 0);
}

TEST(LogicBudgets, ReadingTheTailOfAHugeLogCostsWhatItAnswers) {
    ServiceFolder folder;
    folder.addLogic("archive", "auto_start: false\n", "-- stopped\n");
    {
        // 160 MiB of lines made of control bytes, each of which takes six bytes in JSON.
        std::ofstream log(folder.logicsPath() / "archive" / "logs.txt", std::ios::binary);
        const std::string line = "2024-03-05T13:07:09Z " + std::string(65536, '\x01') + "\n";
        for (int i = 0; i < 2560; ++i) log << line;
        log << "2024-03-05T13:07:09Z the last line\n";
    }
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    ResidentPeak resident(service->pid());

    const HttpAnswer two = adminCall(folder.adminPort(), "GET", "/logics/archive/logs?tail=2");
    ASSERT_EQ(two.status, 200);
    EXPECT_EQ(two.body, R"({"content":"2024-03-05T13:07:09Z the last line\n","truncated":true})" "\n");

    const HttpAnswer most = adminCall(folder.adminPort(), "GET", "/logics/archive/logs?tail=5000");
    ASSERT_EQ(most.status, 200) << most.body.substr(0, 300);
    EXPECT_TRUE(most.body.starts_with(
        R"({"content":"… [earlier lines left out: answers are capped at 33554432 bytes]\n2024-03-05T13:07:09Z \u0001)"))
        << most.body.substr(0, 200);
    EXPECT_TRUE(most.body.ends_with(R"(the last line\n","truncated":true})" "\n"));
    EXPECT_LT(resident.peak(), residentBound) << mib(resident.peak());
    std::cout << "[ figures  ] peak resident " << mib(resident.peak()) << " for an answer of " << mib(most.body.size())
              << "\n";
    EXPECT_EQ(stopService(*service), 0);
}

TEST(LogicBudgets, OversizedPatternsAndEnvelopesNeverReachTheHubLink) {
    // This hub drops a connection that sends a message over 1.05 MiB, as hubs with a frame limit do.
    auto hub = startHub({"--max-message", "1100000"});
    ASSERT_TRUE(hub);
    ServiceFolder folder;
    folder.writeConfig(serviceConfig(hub.get()));
    folder.addLogic("victim", "", victimScript);
    folder.addLogic("attacker", "", R"(
Korvelund.subscribe(string.rep('p', 4096), function() end)
local big = string.rep('q', 2 * 1024 * 1024)
Korvelund.every(50, function() Korvelund.subscribe(big, function() end) end)
Korvelund.every(50, function() Korvelund.publish({ topic = 'atk.big', payload = big }) end)
)");
    auto service = startListening(folder);
    ASSERT_TRUE(service);

    ASSERT_TRUE(folder.logEventuallyHas("attacker", "Korvelund.subscribe: pattern is longer than 4096 bytes"));
    ASSERT_TRUE(folder.logEventuallyHas("attacker",
                                 "Korvelund.publish: envelope is larger than 1048576 bytes (max_envelope_bytes)"));
    // The victim receives every envelope while the attacker keeps trying.
    for (int n = 1; n <= 20; ++n) ASSERT_TRUE(victimReceives(*hub, folder, n)) << service->err().text();

    // One connection from start to end, holding the pattern of the longest allowed length.
    auto connections = hub->connections();
    ASSERT_TRUE(connections);
    ASSERT_EQ(connections->size(), 1u) << service->err().text();
    EXPECT_TRUE(connections->front().open);
    const auto& patterns = connections->front().patterns;
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), std::string(4096, 'p')), patterns.end());
    EXPECT_EQ(service->err().text().find("reconnecting"), std::string::npos) << service->err().text();
    EXPECT_TRUE(waitForStatus(folder.adminPort(), "attacker", "running", 1s));
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
