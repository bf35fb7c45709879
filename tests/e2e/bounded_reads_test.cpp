// Reads that answer a file or a listing, with the real service: each answer is capped (the
// history, a README, the store's listing, a test run's report), the files are read without
// holding more than the answer, and the reads run off the I/O threads, so that /healthz answers
// at once while large ones run.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

// A link that never connects: these logics need no hub.
constexpr const char* noHubConfig = "name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\n";
constexpr const char* readmeCut = "… [the rest is left out: READMEs are answered up to 1048576 bytes]\n";

// A history of `lines` activations, the n-th (from 1) to version 1.0.n.
std::string historyOf(std::size_t lines) {
    std::string text;
    text.reserve(lines * 90);
    for (std::size_t n = 1; n <= lines; ++n) {
        text += fmt::format(R"({{"ts":"2025-01-02T03:04:05Z","from":"1.0.{}","to":"1.0.{}","reason":"activate"}})",
                            n - 1, n);
        text += '\n';
    }
    return text;
}

// Lines "line 1", "line 2", ... up to at least `bytes` in all.
std::string linesOf(std::size_t bytes) {
    std::string text;
    for (std::size_t n = 1; text.size() < bytes; ++n) text += fmt::format("line {}\n", n);
    return text;
}

// A top level that stores `count` values of one MiB each, under keys k1, k2, ...
std::string storeFillScript(int count) {
    return fmt::format("local v = string.rep('v', 1048576)\n"
                       "for i = 1, {} do Korvelund.store.set('k' .. i, v) end\n"
                       "Korvelund.log('filled')\n",
                       count);
}

// The JSON of GET store over storeFillScript(66): braces and line feed, commas, quoted keys
// k1..k66 with their colons, and values of 1 MiB and two quotes.
constexpr std::size_t filledStoreJsonBytes = 3 + 65 + (9 * 2 + 57 * 3) + 66 * 3 + 66 * ((1 << 20) + 2);

class BoundedReads : public ::testing::Test {
protected:
    void SetUp() override { folder.writeConfig(std::string(noHubConfig) + "store_limit_mb: 256\n"); }

    bool startService() {
        service = startListening(folder);
        return service != nullptr;
    }

    HttpAnswer call(std::string method, std::string target, std::string body = {}) const {
        return adminCall(folder.adminPort(), std::move(method), std::move(target), std::move(body));
    }

    fs::path logic(const std::string& name) const { return folder.logicsPath() / name; }

    ServiceFolder folder;
    std::unique_ptr<ChildProcess> service;
};

TEST_F(BoundedReads, HistoryAnswersItsNewestEntriesFirstUpToItsLimit) {
    folder.addLogic("busy", "auto_start: false\n", "-- idle\n");
    writeText(logic("busy") / "history.jsonl", historyOf(12000));
    ASSERT_TRUE(startService());

    struct Case {
        std::string query;
        std::size_t entries;
    };
    const Case cases[] = {{"", 10000}, {"?limit=3", 3}, {"?limit=10000", 10000}, {"?limit=99999", 10000},
                          {"?limit=0", 10000}, {"?limit=-2", 10000}, {"?limit=many", 10000}};
    // The boot found the active version (1.0.0) set outside the service and added a line for it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpAnswer answer = call("GET", "/logics/busy/history" + c.query);
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 200);
        EXPECT_EQ(jsonAt(answer.body, {"0", "reason"}), "external");
        EXPECT_EQ(jsonAt(answer.body, {"1", "to"}), "1.0.12000");
        EXPECT_EQ(jsonAt(answer.body, {std::to_string(c.entries - 1), "to"}), fmt::format("1.0.{}", 12002 - c.entries));
        EXPECT_EQ(jsonAt(answer.body, {std::to_string(c.entries)}), "<absent>");
    }
}

TEST_F(BoundedReads, AReadmeIsAnsweredUpToItsFirstMiB) {
    const std::string longLines = linesOf(3 << 19);
    // One line of two-byte characters: the cut falls on a character boundary.
    std::string oneLine;
    for (int i = 0; i < (1 << 20); ++i) oneLine += "é";
    struct Case {
        std::string name;
        std::string readme;
        std::string answered;
    };
    const std::size_t lastWholeLine = longLines.rfind('\n', (1 << 20) - 1) + 1;
    const Case cases[] = {
        {"short", "# Short\nAll of it.\n", "# Short\nAll of it.\n"},
        {"exactly", std::string(1 << 20, 'x'), std::string(1 << 20, 'x')},
        {"lines", longLines, longLines.substr(0, lastWholeLine) + readmeCut},
        {"oneline", oneLine, oneLine.substr(0, 1 << 20) + "\n" + readmeCut},
    };
    for (const Case& c : cases) {
        folder.addLogic(c.name, "auto_start: false\n", "-- idle\n");
        writeText(logic(c.name) / "1.0.0" / "README.md", c.readme);
    }
    ASSERT_TRUE(startService());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = call("GET", "/logics/" + c.name + "/readme");
        ASSERT_EQ(answer.status, 200);
        const std::string content = jsonAt(answer.body, {"content"});
        EXPECT_EQ(content.size(), c.answered.size());
        EXPECT_TRUE(content == c.answered) << content.substr(content.size() - std::min<std::size_t>(content.size(), 120));
    }
}

TEST_F(BoundedReads, AStoreListingPastItsCapIsRefusedWithItsSize) {
    folder.addLogic("vault", "", storeFillScript(66));
    ASSERT_TRUE(startService());
    ASSERT_TRUE(folder.logEventuallyHas("vault", "filled\n")) << folder.readLogicLog("vault");
    const HttpAnswer answer = call("GET", "/logics/vault/store");
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, fmt::format("store holds {} bytes of JSON — more than the 67108864 that can be listed "
                                       "at once\n",
                                       filledStoreJsonBytes));
}

// A timer that raises an error of 128 KiB every millisecond, for as long as a test run lets it.
// The text is made once, so that the calls cost little beside what the report does with them.
constexpr const char* errorFloodScript =
    "local e = string.rep('e', 131072) Korvelund.every(1, function() error(e, 0) end)";

TEST_F(BoundedReads, ATestRunsAnswerKeepsEachErrorShortAndTheWholeUnder32MiB) {
    folder.addLogic("flood", "auto_start: false\nhook_timeout_ms: 5000\n", "-- tried only\n");
    ASSERT_TRUE(startService());
    const HttpAnswer answer =
        call("POST", "/logics/flood/test", std::string(R"({"script":")") + errorFloodScript + R"(","advance_ms":20000})");
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // The run ends at its limit of 10,000 calls (or of 30 s, on a starved machine) long after
    // the answer has filled up to its cap.
    EXPECT_LE(answer.body.size(), std::size_t{32} << 20);
    EXPECT_GT(answer.body.size(), std::size_t{31} << 20);
    EXPECT_EQ(jsonAt(answer.body, {"truncated"}), "true");
    const std::string stopped = jsonAt(answer.body, {"stopped"});
    EXPECT_TRUE(stopped.starts_with("the test run's limit of ")) << stopped;
    const std::string error = jsonAt(answer.body, {"calls", "0", "error"});
    EXPECT_TRUE(error.starts_with("eeee")) << error.substr(0, 60);
    EXPECT_LE(error.size(), (8 << 10) + 40);
    EXPECT_TRUE(error.ends_with(" bytes]")) << error.substr(error.size() - 60);
    EXPECT_NE(error.find(" … [error cut: "), std::string::npos);
    // The calls past what fits are left out: a few thousand of the 10,000 are kept.
    EXPECT_NE(jsonAt(answer.body, {"calls", "1000", "kind"}), "<absent>");
    EXPECT_EQ(jsonAt(answer.body, {"calls", "9999"}), "<absent>");
}

// Three large reads at once, each repeated: a 74 MiB history, a 64 MiB README and a store whose
// listing is past its cap. /healthz keeps answering at once throughout (its target is 50 ms; the
// check allows far more, for a loaded machine, and still fails a read that holds an I/O thread).
TEST_F(BoundedReads, HealthzAnswersWhileThreeLargeReadsRun) {
    folder.addLogic("big", "auto_start: false\n", "-- idle\n");
    writeText(logic("big") / "history.jsonl", historyOf((74 << 20) / 88));  // lines of 80 to 90 bytes
    writeText(logic("big") / "1.0.0" / "README.md", linesOf(64 << 20));
    folder.addLogic("vault", "", storeFillScript(66));
    ASSERT_TRUE(startService());
    ASSERT_TRUE(folder.logEventuallyHas("vault", "filled\n")) << folder.readLogicLog("vault");

    std::atomic<int> readsLeft{3};
    const auto reader = [&](std::string target, int status) {
        std::vector<int> statuses;
        for (int round = 0; round < 4; ++round) statuses.push_back(call("GET", target).status);
        --readsLeft;
        return std::count(statuses.begin(), statuses.end(), status) == 4;
    };
    auto history = std::async(std::launch::async, reader, "/logics/big/history", 200);
    auto readme = std::async(std::launch::async, reader, "/logics/big/readme", 200);
    auto store = std::async(std::launch::async, reader, "/logics/vault/store", 413);

    std::chrono::steady_clock::duration slowest{};
    int probes = 0;
    while (readsLeft > 0) {
        const auto sent = std::chrono::steady_clock::now();
        const HttpAnswer health = call("GET", "/healthz");
        slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
        ++probes;
        EXPECT_EQ(health.status, 200);
    }
    EXPECT_TRUE(history.get());
    EXPECT_TRUE(readme.get());
    EXPECT_TRUE(store.get());
    EXPECT_GT(probes, 3);
    EXPECT_LT(slowest, 1s) << probes << " probes";
}

}  // namespace
}  // namespace kl::test
