// Admin clients that stall, on the real service: they cannot keep it from exiting on SIGTERM,
// thousands of them cost it no threads and little memory while the API keeps answering, and
// one stalled past its phase's time limit is closed.

#include <sys/resource.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "service/open_files.hpp"
#include "support/admin_service.hpp"
#include "support/proc_status.hpp"
#include "support/raw_connection.hpp"
#include "support/stalled_clients.hpp"

namespace kl::test {
namespace {

using Clock = std::chrono::steady_clock;

// The service exits within 5 s plus the longest hook time limit (250 ms here); checked with
// twice that, for a loaded machine.
constexpr auto exitBound = 12s;

constexpr const char* baseConfig =
    "name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\nreconnect_base_ms: 50\nreconnect_max_ms: 200\n";
constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* noop = "-- nothing to do\n";
constexpr const char* printsOnStop = "function on_stop() print(\"on_stop ran\") end\n";

// Sends SIGTERM and expects exit status 0 within the bound, "lua: stopped" and the on_stop line
// of the logic `steady`.
void expectStopsInTime(ChildProcess& service, const ServiceFolder& folder) {
    const auto signalled = Clock::now();
    ASSERT_TRUE(service.signal(SIGTERM));
    EXPECT_EQ(service.waitExit(exitBound), 0) << service.err().text();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - signalled);
    std::printf("exit %lld ms after SIGTERM\n", static_cast<long long>(took.count()));
    EXPECT_TRUE(service.err().waitFor(lineContains("lua: stopped"), 1s));
    EXPECT_NE(folder.readLogicLog("steady").find("on_stop ran"), std::string::npos) << folder.readLogicLog("steady");
}

std::optional<long long> contentLength(const std::string& head) {
    const std::string key = "Content-Length: ";
    const std::size_t at = head.find(key);
    if (at == std::string::npos) return std::nullopt;
    long long value = 0;
    const char* begin = head.data() + at + key.size();
    if (std::from_chars(begin, head.data() + head.size(), value).ec != std::errc()) return std::nullopt;
    return value;
}

TEST(AdminStall, SigtermWhileClientsStallMidBodyEndsTheServiceInTime) {
    ServiceFolder folder;
    folder.addLogic("steady", "", printsOnStop);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "steady", "running"));

    auto stalled = harness::StalledClients::open(port, 20, harness::StallIn::body);
    ASSERT_TRUE(stalled) << stalled.error().message();
    ASSERT_TRUE(harness::waitUntilReadByServer(port, 20, 60s));
    expectStopsInTime(*service, folder);
}

TEST(AdminStall, SigtermWhileClientsNeverReadALargeAnswerEndsTheServiceInTime) {
    ServiceFolder folder;
    folder.addLogic("steady", "", printsOnStop);
    folder.addLogic("chatty", quietConfig, noop);
    // 5,000 lines of about 4 KiB: the largest tail there is comes to some 20 MiB of JSON.
    std::string log;
    const std::string filler(4000, 'x');
    for (int i = 0; i < 5000; ++i) log += "2024-03-05T13:07:09Z line " + std::to_string(i) + " " + filler + "\n";
    writeText(folder.logicsPath() / "chatty" / "logs.txt", log);

    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "steady", "running"));

    std::vector<RawConnection> readers;
    for (int i = 0; i < 3; ++i) {
        RawConnection& reader = readers.emplace_back(port, 4096);
        ASSERT_TRUE(reader.connected());
        ASSERT_TRUE(reader.send("GET /logics/chatty/logs?tail=5000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        // The head of the answer arrives; after it, nothing more is read.
        const auto head = reader.readUntil("\r\n\r\n", 60s);
        ASSERT_TRUE(head);
        EXPECT_TRUE(head->starts_with("HTTP/1.1 200")) << head->substr(0, 200);
        EXPECT_GT(contentLength(*head).value_or(0), 16ll << 20);
    }
    expectStopsInTime(*service, folder);
}

TEST(AdminStall, FiveThousandStalledConnectionsCostNoThreadsAndLittleMemory) {
    constexpr std::size_t stalledCount = 5000;
    ASSERT_TRUE(raiseOpenFileLimit());
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < stalledCount + 200) GTEST_SKIP() << "open-file limit " << files.rlim_cur << " is too low";

    ServiceFolder folder;
    // Long limits, so that no stall ends while it is being measured.
    folder.writeConfig(std::string(baseConfig) + "admin_header_timeout_ms: 600000\nadmin_body_timeout_ms: 600000\n");
    folder.addLogic("steady", "", noop);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "steady", "running"));
    ASSERT_EQ(adminCall(port, "GET", "/logics").status, 200);
    const auto idleThreads = harness::threadCount(service->pid());
    const auto idleKiB = harness::residentKiB(service->pid());
    ASSERT_TRUE(idleThreads && idleKiB);

    auto stalled = harness::StalledClients::open(port, stalledCount);
    ASSERT_TRUE(stalled) << stalled.error().message();
    const Status read = harness::waitUntilReadByServer(port, stalledCount, 120s);
    ASSERT_TRUE(read) << read.error().message();

    const auto threads = harness::threadCount(service->pid());
    const auto kib = harness::residentKiB(service->pid());
    ASSERT_TRUE(threads && kib);
    std::printf("threads %ld idle, %ld with %zu stalled; resident %.0f KiB idle, %.0f KiB stalled\n", *idleThreads,
                *threads, stalledCount, *idleKiB, *kib);
    EXPECT_LE(*threads, *idleThreads + 4);
    EXPECT_LT(*kib - *idleKiB, 64.0 * 1024);

    const HttpAnswer list = adminCall(port, "GET", "/logics");
    EXPECT_EQ(list.status, 200) << list.body;
    EXPECT_NE(list.body.find(R"("name":"steady")"), std::string::npos);
    EXPECT_EQ(stopService(*service, exitBound), 0) << service->err().text();
}

TEST(AdminStall, AConnectionStalledPastItsPhaseLimitIsClosed) {
    ServiceFolder folder;
    folder.writeConfig(std::string(baseConfig) +
                       "admin_header_timeout_ms: 500\nadmin_body_timeout_ms: 500\nadmin_idle_timeout_ms: 500\n");
    folder.addLogic("quiet", quietConfig, noop);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    struct Case {
        const char* phase;
        std::string sent;
        const char* answered;  // what arrives before the end; empty for nothing
    };
    const Case cases[] = {
        {"head", "GET /logics HTTP/1.1\r\nHost: 127.0.0.1", ""},
        {"body", "PUT /logics/quiet/config HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n{\"con", ""},
        {"idle", "GET /logics/quiet HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        RawConnection stalled(port);
        ASSERT_TRUE(stalled.connected());
        ASSERT_TRUE(stalled.send(c.sent));
        EXPECT_EQ(adminCall(port, "GET", "/logics").status, 200);
        const auto before = stalled.readUntilClosed(30s);
        ASSERT_TRUE(before) << "still open";
        EXPECT_TRUE(before->starts_with(c.answered)) << before->substr(0, 200);
        if (*c.answered == '\0') {
            EXPECT_EQ(*before, "");
        }
    }
    // The configuration file keeps what it had: the stalled write never reached it.
    EXPECT_EQ(readText(folder.logicsPath() / "quiet" / "config.yml"), quietConfig);
    EXPECT_EQ(stopService(*service, exitBound), 0);
}

}  // namespace
}  // namespace kl::test
