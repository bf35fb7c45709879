// What the real service leaves when its disk is full: every file it replaces keeps its old
// content and no temporary file or half version folder is left; appends are whole lines or
// nothing; a stop or start that cannot be remembered is answered as failed and survives a
// restart as answered. The full disk is a small tmpfs holding the whole service folder.

#include <chrono>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "support/admin_service.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"
#include "support/small_disk.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t diskBytes = 2 << 20;
constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* noSpace = ": no space left on device";
// The service says lost log lines at most once in this time per logic.
constexpr auto lostLinesReportGap = 10s;

std::string contentBody(const std::string& text) {
    std::string out = R"({"content":)";
    appendJsonString(out, text);
    return out + "}";
}

// Every file under `folder` with its content, and every folder (content "<folder>").
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        files[name] = entry.is_directory() ? "<folder>" : readText(entry.path());
    }
    return files;
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << disk.whyNot();
        folder.addLogic("alpha", quietConfig, "-- one\n");
    }

    void startService() {
        service = startListening(folder);
        ASSERT_TRUE(service);
    }
    void restartService() {
        ASSERT_EQ(stopService(*service), 0);
        startService();
    }
    HttpAnswer call(std::string method, std::string target, std::string body = {}) const {
        return adminCall(folder.adminPort(), std::move(method), std::move(target), std::move(body));
    }
    std::string status(const std::string& name) const {
        return jsonAt(call("GET", "/logics/" + name).body, {"status"});
    }
    fs::path logic(const std::string& name = "alpha") const { return folder.logicsPath() / name; }

    SmallDisk disk{diskBytes};
    ServiceFolder folder{disk.path()};
    std::unique_ptr<ChildProcess> service;
};

// Each request that replaces a file, or makes a version folder or a logic folder, fails on the
// full disk with the file and the system's reason, and leaves the logics folder byte for byte
// as it was; once the disk has room the same request succeeds.
TEST_F(FullDisk, EveryReplacedFileKeepsItsOldContentAndLeavesNoDebris) {
    startService();
    struct Case {
        const char* method;
        std::string target;
        std::string body;
        std::string namedFile;  // the end of the path the error names
        int succeeds;
    };
    const std::string versions = readText(logic() / "versions.yml");
    const Case cases[] = {
        {"PUT", "/logics/alpha/config", contentBody("auto_start: false\ndescription: edited\n"), "alpha/config.yml", 204},
        {"PUT", "/logics/alpha/script", contentBody("-- edited\n"), "alpha/1.0.0/main.lua", 204},
        {"POST", "/logics/alpha/versions", contentBody("-- forked\n"), "/main.lua", 201},
        {"PUT", "/logics/alpha/versions", contentBody(versions + "note: kept\n"), "alpha/versions.yml", 204},
        {"POST", "/logics", R"({"name":"beta"})", "beta/config.yml", 201},
    };
    disk.fill();
    const auto before = snapshot(folder.logicsPath());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const HttpAnswer answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, 500) << answer.body;
        EXPECT_NE(answer.body.find(c.namedFile + noSpace), std::string::npos) << answer.body;
        EXPECT_EQ(snapshot(folder.logicsPath()), before);
    }
    disk.free();
    for (const Case& c : cases) {
        const HttpAnswer answer = call(c.method, c.target, c.body);
        EXPECT_EQ(answer.status, c.succeeds) << c.method << " " << c.target << ": " << answer.body;
    }
    EXPECT_EQ(readText(logic() / "1.0.0+local.1" / "main.lua"), "-- forked\n");
}

// A history.jsonl that ends a few bytes before a page boundary: the next line needs a page that
// the full disk does not have, so the system cuts it. The line is taken back and the change it
// records fails; the next change's line starts clean.
TEST_F(FullDisk, AHistoryLineCutByTheDiskFailsItsChangeAndGluesToNothing) {
    writeText(logic() / "2.0.0" / "main.lua", "-- two\n");
    writeText(logic() / "2.0.0" / "manifest.json", R"({"protocol": "1.1"})");
    writeText(logic() / "versions.yml", "active: 1.0.0\nversions:\n    - version: 1.0.0\n    - version: 2.0.0\n");
    // One line, padded with blanks inside the object to 4,080 bytes.
    std::string line = R"({"ts":"2025-01-02T03:04:05Z","from":null,"to":"1.0.0","reason":"external")";
    line += std::string(4080 - line.size() - 2, ' ') + "}\n";
    writeText(logic() / "history.jsonl", line);
    startService();

    disk.fill();
    HttpAnswer activated = call("POST", "/logics/alpha/versions/2.0.0/activate");
    EXPECT_EQ(activated.status, 500) << activated.body;
    EXPECT_EQ(activated.body, "write " + (logic() / "history.jsonl").string() + noSpace + "\n");
    EXPECT_EQ(readText(logic() / "history.jsonl"), line);
    EXPECT_EQ(jsonAt(call("GET", "/logics/alpha/versions").body, {"active"}), "1.0.0");

    disk.free();
    activated = call("POST", "/logics/alpha/versions/2.0.0/activate");
    EXPECT_EQ(activated.status, 204) << activated.body;
    const std::string history = call("GET", "/logics/alpha/history").body;
    EXPECT_EQ(jsonAt(history, {"0", "to"}), "2.0.0") << history;
    EXPECT_EQ(jsonAt(history, {"0", "reason"}), "activate") << history;
    EXPECT_EQ(jsonAt(history, {"1", "to"}), "1.0.0") << history;
    EXPECT_EQ(jsonAt(history, {"2"}), "<absent>") << history;
}

// A logic that logs every few milliseconds while its logs.txt fills the disk: the lost lines are
// said once in the service log with their count, and what reaches the file is whole lines only.
TEST_F(FullDisk, LogLinesAreWholeOrLostAndTheLossIsSaidOnce) {
    folder.addLogic("ticker", "tick_interval_ms: 2\n",
                    "local n = 0\nfunction on_tick() n = n + 1 print('tick ' .. n) end\n");
    startService();
    ASSERT_TRUE(folder.logEventuallyHas("ticker", " tick 3\n"));

    disk.fill();
    const std::string lost = "lua: ticker: logs.txt: write " + (logic("ticker") / "logs.txt").string() + noSpace +
                             " — ";
    const auto firstReport = service->waitForStderr(lineContains(lost), 60s);
    ASSERT_TRUE(firstReport) << service->err().tail(20);
    const auto losing = std::chrono::steady_clock::now();
    EXPECT_NE(firstReport->text.find(" — 1 line(s) lost"), std::string::npos) << firstReport->text;
    disk.free();
    const std::size_t freedAt = readText(logic("ticker") / "logs.txt").size();
    ASSERT_TRUE(folder.logEventuallyHas("ticker", " tick ", freedAt));
    const auto lostFor = std::chrono::steady_clock::now() - losing;

    std::size_t reports = 0;
    for (const std::string& text : service->err().snapshot()) reports += text.find(lost) != std::string::npos;
    EXPECT_LE(reports, 1 + static_cast<std::size_t>(lostFor / lostLinesReportGap)) << service->err().text();

    const std::regex wholeLine(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (--- starting ticker 1\.0\.0 ---|tick \d+))");
    const std::string log = readText(logic("ticker") / "logs.txt");
    ASSERT_TRUE(log.ends_with("\n"));
    std::size_t start = 0;
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string text = log.substr(start, end - start);
        EXPECT_TRUE(std::regex_match(text, wholeLine)) << text;
    }
}

// A stop whose state.json cannot be written keeps the logic running and says so; after a restart
// it runs again, as the answer implied. A start that cannot be remembered leaves the logic
// stopped, and it stays stopped after a restart.
TEST_F(FullDisk, AStateChangeThatCannotBeSavedIsAnsweredAsFailedAndSurvivesARestart) {
    startService();
    ASSERT_EQ(call("POST", "/logics/alpha/start").status, 204);
    const std::string stateFile = (folder.path() / "state.json").string();
    const std::string reason = "save desired state: write " + stateFile + noSpace;

    disk.fill();
    HttpAnswer stopped = call("POST", "/logics/alpha/stop");
    EXPECT_EQ(stopped.status, 500);
    EXPECT_EQ(stopped.body, reason + " — the logic keeps running\n");
    EXPECT_EQ(status("alpha"), "running");
    EXPECT_TRUE(service->waitForStderr(lineContains("lua: alpha: stop: " + reason), 10s)) << service->err().tail(10);
    EXPECT_FALSE(fs::exists(stateFile + ".tmp"));
    restartService();
    EXPECT_EQ(status("alpha"), "running");

    disk.free();
    ASSERT_EQ(call("POST", "/logics/alpha/stop").status, 204);
    disk.fill();
    HttpAnswer started = call("POST", "/logics/alpha/start");
    EXPECT_EQ(started.status, 500);
    EXPECT_EQ(started.body, reason + " — the logic was not started\n");
    EXPECT_EQ(status("alpha"), "stopped");
    EXPECT_TRUE(service->waitForStderr(lineContains("lua: alpha: start: " + reason), 10s)) << service->err().tail(10);
    restartService();
    EXPECT_EQ(status("alpha"), "stopped");
}

}  // namespace
}  // namespace kl::test
