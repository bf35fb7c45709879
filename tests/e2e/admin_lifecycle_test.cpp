// Create, delete, start, stop and refresh through the admin API of the real service: the main
// paths, what each writes or removes on disk, and the rows of their failure tables.

#include <thread>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/admin_service.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* quietConfig = "auto_start: false\n";
constexpr const char* noop = "-- nothing to do\n";

struct Step {
    const char* method;
    std::string target;
    int status;
    std::string body;  // the whole answer body
};

void runSteps(std::uint16_t port, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.method) + " " + step.target);
        const HttpAnswer answer = adminCall(port, step.method, step.target);
        EXPECT_EQ(answer.status, step.status) << answer.body;
        EXPECT_EQ(answer.body, step.body);
    }
}

TEST(AdminLifecycle, CreateWritesAStoppedLogicWithItsFirstLocalVersion) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    // The name is trimmed, the description is kept as sent.
    HttpAnswer created = adminCall(port, "POST", "/logics", R"({"name":"  alpha  ","description":" first <one> "})");
    EXPECT_EQ(created.status, 201) << created.body;
    EXPECT_EQ(created.headers["content-type"], "application/json");
    EXPECT_EQ(created.body,
              R"({"name":"alpha","description":" first \u003cone\u003e ","runtime":"lua","status":"stopped",)"
              R"("auto_start":true,"active_version":"0.1.0","versions":["0.1.0"]})"
              "\n");

    // Only what was asked for: no auto_start, so the new logic starts at the next boot.
    const fs::path alpha = folder.logicsPath() / "alpha";
    const std::string config = readText(alpha / "config.yml");
    EXPECT_EQ(config, "name: alpha\ndescription: \" first <one> \"\nruntime: lua\n");
    EXPECT_EQ(readText(alpha / "logs.txt"), "");
    EXPECT_EQ(readText(alpha / "0.1.0" / "main.lua"), "-- alpha\n");
    EXPECT_TRUE(fs::exists(alpha / "0.1.0" / "manifest.json"));
    EXPECT_NE(readText(alpha / "versions.yml").find("active: 0.1.0"), std::string::npos);

    // A second create of the name changes nothing on disk.
    writeText(alpha / "logs.txt", "kept\n");
    EXPECT_EQ(adminCall(port, "POST", "/logics", R"({"name":"alpha"})").body, "a logic named alpha already exists\n");
    EXPECT_EQ(readText(alpha / "logs.txt"), "kept\n");
    EXPECT_EQ(readText(alpha / "config.yml"), config);

    // ".lua" with a dot and spaces names the one runtime; the new logic starts from its stub.
    EXPECT_EQ(adminCall(port, "POST", "/logics", R"({"name":"beta","extension":" .lua "})").status, 201);
    EXPECT_EQ(adminCall(port, "POST", "/logics/beta/start").status, 204);
    EXPECT_TRUE(waitForStatus(port, "beta", "running"));
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, CreateRefusesBadRequestsBeforeTouchingTheDisk) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    const std::string separators = "name must not contain path separators or dots\n";
    const std::string unsupported = " — only \"lua\" is implemented this cycle\n";
    struct Case {
        std::string body;
        int status;
        std::string message;  // empty: the JSON reader's own text, not checked word for word
    };
    const Case cases[] = {
        {"", 400, ""},
        {"[1]", 400, ""},
        {R"({"name":5})", 400, ""},
        {"{}", 400, "name is required\n"},
        {R"({"name":" \t "})", 400, "name is required\n"},
        {R"({"name":"a.b"})", 400, separators},
        {R"({"name":"x/y"})", 400, separators},
        {R"({"name":"x\\y"})", 400, separators},
        {R"({"name":".."})", 400, separators},
        {R"({"name":"nul\u0000byte"})", 400, "name must not contain control characters\n"},
        {R"({"name":"ok","extension":"py"})", 400, "unsupported extension \"py\"" + unsupported},
        {R"({"name":"ok","extension":"LUA"})", 400, "unsupported extension \"LUA\"" + unsupported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        HttpAnswer answer = adminCall(port, "POST", "/logics", c.body);
        EXPECT_EQ(answer.status, c.status);
        if (!c.message.empty()) {
            EXPECT_EQ(answer.body, c.message);
        } else {
            EXPECT_GT(answer.body.size(), 1u);
            EXPECT_EQ(answer.headers["content-type"], "text/plain; charset=utf-8");
        }
    }
    EXPECT_TRUE(fs::is_empty(folder.logicsPath()));
    EXPECT_EQ(adminCall(port, "GET", "/logics").body, "[]\n");
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, CreateOverAFolderThatIsNotYetKnown) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const fs::path logics = folder.logicsPath();

    // Folders that appear after boot: one complete, one in the flat layout.
    folder.addLogic("kept", "description: from disk\nauto_start: false\n", noop);
    writeText(logics / "kept" / "logs.txt", "old line\n");
    writeText(logics / "flat" / "config.yml", quietConfig);
    writeText(logics / "flat" / "main.lua", "-- the old script\n");

    HttpAnswer kept = adminCall(port, "POST", "/logics", R"({"name":"kept","description":"ignored"})");
    EXPECT_EQ(kept.status, 201);
    EXPECT_EQ(kept.body, R"({"name":"kept","description":"from disk","runtime":"lua","status":"stopped",)"
                         R"("auto_start":false,"active_version":"1.0.0","versions":["1.0.0"]})"
                         "\n");
    EXPECT_EQ(readText(logics / "kept" / "config.yml"), "description: from disk\nauto_start: false\n");
    EXPECT_FALSE(fs::exists(logics / "kept" / "0.1.0"));
    // The folder's log is kept: the start line follows the old lines.
    EXPECT_EQ(readText(logics / "kept" / "logs.txt"), "old line\n");
    ASSERT_EQ(adminCall(port, "POST", "/logics/kept/start").status, 204);
    const std::string log = readText(logics / "kept" / "logs.txt");
    EXPECT_TRUE(log.starts_with("old line\n")) << log;
    EXPECT_NE(log.find(" --- starting kept 1.0.0 ---\n"), std::string::npos) << log;

    EXPECT_EQ(adminCall(port, "POST", "/logics", R"({"name":"flat"})").status, 201);
    EXPECT_EQ(readText(logics / "flat" / "0.1.0" / "main.lua"), "-- the old script\n");
    EXPECT_EQ(readText(logics / "flat" / "main.lua"), "-- the old script\n");
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, CreateThatFailsOnTheDiskLeavesTheNameUnknown) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const fs::path logics = folder.logicsPath();

    // Each case puts one thing in the way of a step of the create.
    struct Case {
        std::string name;
        fs::path blocker;  // a file written under the logics folder before the create
        std::string blockerText;
        std::string message;  // the start of the 500 answer
    };
    const Case cases[] = {
        {"blocked", "blocked", "a file where the folder would go\n",
         "mkdir " + (logics / "blocked").string() + ": not a directory\n"},
        {"nolog", "nolog/logs.txt/in-the-way", "",
         "rename " + (logics / "nolog" / "logs.txt.tmp").string() + " " + (logics / "nolog" / "logs.txt").string() +
             ": is a directory\n"},
        {"noversion", "noversion/0.1.0", "a file where the first version would go\n",
         "rename " + (logics / "noversion" / ".partial-").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(logics / c.blocker, c.blockerText);
        HttpAnswer answer = adminCall(port, "POST", "/logics", R"({"name":")" + c.name + R"(","description":"first"})");
        EXPECT_EQ(answer.status, 500);
        EXPECT_TRUE(answer.body.starts_with(c.message)) << answer.body;
        EXPECT_EQ(adminCall(port, "GET", "/logics/" + c.name).status, 404);
    }

    // What a failed create wrote stays, and the next create of the name uses its config.yml.
    fs::remove_all(logics / "nolog" / "logs.txt");
    HttpAnswer retried = adminCall(port, "POST", "/logics", R"({"name":"nolog","description":"second"})");
    EXPECT_EQ(retried.status, 201) << retried.body;
    EXPECT_NE(retried.body.find(R"("description":"first")"), std::string::npos) << retried.body;
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, StartStopAndDeleteFollowTheStatus) {
    ServiceFolder folder;
    folder.addLogic("t", quietConfig, "function on_stop() print(\"on_stop ran\") end\n");
    writeText(folder.logicsPath() / "flat" / "config.yml", quietConfig);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    runSteps(port, {
                       {"POST", "/logics/nosuch/start", 404, "unknown logic\n"},
                       {"POST", "/logics/nosuch/stop", 404, "unknown logic\n"},
                       {"DELETE", "/logics/nosuch", 404, "unknown logic\n"},
                       {"POST", "/logics/t/stop", 409, "logic is not running\n"},
                       {"POST", "/logics/t/start", 204, ""},
                       {"POST", "/logics/t/start", 409, "logic is already running\n"},
                       {"DELETE", "/logics/t", 409, "logic is running — stop it before deleting\n"},
                       {"POST", "/logics/t/stop", 204, ""},
                   });
    // The stop answered only once the run had ended, on_stop included, and an operator's stop
    // is remembered.
    EXPECT_NE(folder.readLogicLog("t").find("on_stop ran"), std::string::npos);
    EXPECT_NE(readText(folder.path() / "state.json").find(R"("t": "stopped")"), std::string::npos);

    runSteps(port, {
                       {"DELETE", "/logics/t", 204, ""},
                       {"DELETE", "/logics/t", 404, "unknown logic\n"},
                       {"GET", "/logics/t", 404, "unknown logic\n"},
                       {"POST", "/logics/flat/start", 500,
                        "logic flat has no versions.yml (old flat layout?) — add one naming its active version\n"},
                   });
    EXPECT_FALSE(fs::exists(folder.logicsPath() / "t"));
    EXPECT_NE(adminCall(port, "GET", "/logics/flat").body.find(R"("status":"stopped")"), std::string::npos);
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, ACrashedLogicIsNotRunningAndCanStartAgainOrGo) {
    ServiceFolder folder;
    folder.addLogic("crashy", "auto_start: false\ntick_interval_ms: 10\nhook_timeout_ms: 20\n",
                    "function on_tick() while true do end end\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(adminCall(port, "POST", "/logics/crashy/start").status, 204);
        ASSERT_TRUE(waitForStatus(port, "crashy", "crashed"));
        EXPECT_EQ(adminCall(port, "GET", "/logics/crashy").body.find("running_version"), std::string::npos);
        EXPECT_EQ(adminCall(port, "POST", "/logics/crashy/stop").body, "logic is not running\n");
    }
    EXPECT_EQ(adminCall(port, "DELETE", "/logics/crashy").status, 204);
    EXPECT_FALSE(fs::exists(folder.logicsPath() / "crashy"));

    // The crash left "running" as the name's desired state, and neither the delete nor a new
    // create of the name touches it: the new logic starts at the next boot, although its own
    // configuration says it should not.
    ASSERT_EQ(adminCall(port, "POST", "/logics", R"({"name":"crashy"})").status, 201);
    writeText(folder.logicsPath() / "crashy" / "config.yml", "auto_start: false\n");
    EXPECT_EQ(stopService(*service), 0);
    service = startListening(folder);
    ASSERT_TRUE(service);
    EXPECT_TRUE(waitForStatus(port, "crashy", "running"));
    EXPECT_EQ(stopService(*service), 0);
}

TEST(AdminLifecycle, RefreshLoadsAndReloadsFoldersFromDisk) {
    ServiceFolder folder;
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const fs::path logics = folder.logicsPath();

    writeText(logics / "plain", "a file, not a folder\n");
    fs::create_directory(logics / "bare");  // no config.yml
    runSteps(port, {
                       {"POST", "/logics/a.b/refresh", 400, "invalid logic name\n"},
                       {"POST", "/logics/x%2Fy/refresh", 400, "invalid logic name\n"},
                       {"POST", "/logics/x%5Cy/refresh", 400, "invalid logic name\n"},
                       {"POST", "/logics/nul%00byte/refresh", 400, "name must not contain control characters\n"},
                       {"POST", "/logics/ghost/refresh", 404, "unknown logic\n"},
                       {"POST", "/logics/plain/refresh", 404, "unknown logic\n"},
                       {"POST", "/logics/bare/refresh", 400,
                        "config.yml: open " + (logics / "bare" / "config.yml").string() +
                            ": no such file or directory\n"},
                   });

    // A folder copied in after boot is unknown until refreshed, and is not started by it.
    folder.addLogic("late", "description: one\n",
                    "function on_stop() print(\"stopping with \" .. Korvelund.config().description) end\n");
    EXPECT_EQ(adminCall(port, "GET", "/logics/late").status, 404);
    const std::string one = R"({"name":"late","description":"one","runtime":"lua","status":"stopped",)"
                            R"("auto_start":true,"active_version":"1.0.0","versions":["1.0.0"]})"
                            "\n";
    EXPECT_EQ(adminCall(port, "POST", "/logics/late/refresh").body, one);
    EXPECT_EQ(adminCall(port, "GET", "/logics/late").body, one);

    // An edited config.yml reaches the same record.
    ASSERT_EQ(adminCall(port, "POST", "/logics/late/start").status, 204);
    writeText(logics / "late" / "config.yml", "description: two\n");
    HttpAnswer two = adminCall(port, "POST", "/logics/late/refresh");
    EXPECT_EQ(two.status, 200);
    EXPECT_NE(two.body.find(R"("description":"two","runtime":"lua","status":"running")"), std::string::npos)
        << two.body;
    // The run goes on with the configuration of its start; the next start takes the new one.
    runSteps(port, {
                       {"POST", "/logics/late/stop", 204, ""},
                       {"POST", "/logics/late/start", 204, ""},
                       {"POST", "/logics/late/stop", 204, ""},
                   });
    const std::string log = folder.readLogicLog("late");
    const auto first = log.find("stopping with one");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("stopping with two", first), std::string::npos) << log;

    // A broken one is listed with its error, so that it can be mended (broken_config_test.cpp).
    writeText(logics / "late" / "config.yml", "tick_interval_ms: soon\n");
    HttpAnswer bad = adminCall(port, "POST", "/logics/late/refresh");
    EXPECT_EQ(bad.status, 200);
    EXPECT_NE(bad.body.find(R"("layout_error":"config.yml: yaml: line 1: )"), std::string::npos) << bad.body;

    // A version folder added by hand is listed by the refresh.
    writeText(logics / "late" / "config.yml", "description: two\n");
    writeText(logics / "late" / "1.1.0" / "main.lua", noop);
    EXPECT_NE(adminCall(port, "POST", "/logics/late/refresh").body.find(R"("versions":["1.0.0","1.1.0"])"),
              std::string::npos);

    // A link to a folder is accepted, and so is a runtime that only a start would trip over.
    TempDir elsewhere;
    writeText(elsewhere.path() / "config.yml", "runtime: py\nauto_start: false\n");
    fs::create_directory_symlink(elsewhere.path(), logics / "linked");
    EXPECT_EQ(adminCall(port, "POST", "/logics/linked/refresh").body,
              R"({"name":"linked","runtime":"py","status":"stopped","auto_start":false,)"
              R"("layout_error":"no versions.yml"})"
              "\n");

    // A folder removed by hand: refresh says unknown although the name is still listed.
    fs::remove_all(logics / "late");
    EXPECT_EQ(adminCall(port, "POST", "/logics/late/refresh").body, "unknown logic\n");
    EXPECT_EQ(adminCall(port, "GET", "/logics/late").status, 200);
    EXPECT_EQ(stopService(*service), 0);
}

// The hook time limit comes from the configuration at each start, like the rest of it: an
// edited hook_timeout_ms applies after a refresh (or a configuration write), a stop and a start.
TEST(AdminLifecycle, AnEditedHookTimeLimitAppliesFromTheNextStart) {
    ServiceFolder folder;
    // A timer that needs 600 ms of wall-clock time, against the 250 ms default.
    folder.addLogic("slow", quietConfig,
                    "Korvelund.after(10, function()\n"
                    "  local t = Korvelund.now_ms()\n"
                    "  while Korvelund.now_ms() - t < 600 do end\n"
                    "  print('finished')\n"
                    "end)\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();
    const std::string timedOut = "timer timed out (1/5 consecutive)";

    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/start").status, 204);
    ASSERT_TRUE(folder.logEventuallyHas("slow", timedOut)) << folder.readLogicLog("slow");
    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/stop").status, 204);

    // Edited by hand and refreshed.
    writeText(folder.logicsPath() / "slow" / "config.yml", "auto_start: false\nhook_timeout_ms: 3000\n");
    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/refresh").status, 200);
    std::size_t from = folder.readLogicLog("slow").size();
    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/start").status, 204);
    EXPECT_TRUE(folder.logEventuallyHas("slow", " finished\n", from)) << folder.readLogicLog("slow");
    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/stop").status, 204);
    EXPECT_EQ(folder.readLogicLog("slow").find(timedOut, from), std::string::npos) << folder.readLogicLog("slow");

    // Written through the API.
    const std::string shorter = R"({"content":"auto_start: false\nhook_timeout_ms: 100\n"})";
    ASSERT_EQ(adminCall(port, "PUT", "/logics/slow/config", shorter).status, 204);
    from = folder.readLogicLog("slow").size();
    ASSERT_EQ(adminCall(port, "POST", "/logics/slow/start").status, 204);
    EXPECT_TRUE(folder.logEventuallyHas("slow", timedOut, from)) << folder.readLogicLog("slow");
    EXPECT_EQ(stopService(*service), 0);
}

// A start through the API leaves the same traces as one at boot: its outcome in the service log,
// and a failure in the logic's own log too, whether or not the start got as far as its start line.
TEST(AdminLifecycle, StartsThroughTheApiAreLoggedLikeBootStarts) {
    ServiceFolder folder;
    folder.addLogic("fine", quietConfig, noop);
    folder.addLogic("broken", quietConfig, "local a = 1\nerror('bad top level')\n");
    writeText(folder.logicsPath() / "flat" / "config.yml", quietConfig);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    struct Case {
        std::string name;
        std::string error;  // empty: the start succeeds
    };
    const Case cases[] = {
        {"fine", ""},
        {"broken", "load script: main.lua:2: bad top level"},
        {"flat", "logic flat has no versions.yml (old flat layout?) — add one naming its active version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer answer = adminCall(port, "POST", "/logics/" + c.name + "/start");
        const std::string log = folder.readLogicLog(c.name);
        if (c.error.empty()) {
            EXPECT_EQ(answer.status, 204);
            EXPECT_TRUE(service->waitForStderr(lineContains("lua: fine: started"), 30s)) << service->err().text();
            EXPECT_EQ(log.find("start failed"), std::string::npos) << log;
            continue;
        }
        EXPECT_EQ(answer.status, 500);
        EXPECT_TRUE(answer.body.starts_with(c.error)) << answer.body;
        EXPECT_TRUE(service->waitForStderr(lineContains("lua: " + c.name + ": start: " + c.error), 30s))
            << service->err().text();
        EXPECT_NE(log.find(" start failed: " + c.error), std::string::npos) << log;
    }
    EXPECT_EQ(stopService(*service), 0);
}

// A control character in a name would split every service log line that names the logic, and
// bytes that are not UTF-8 would show as U+FFFD, so that two folders answer to one name that
// neither has. Such names are refused wherever a name comes in, and touch nothing.
TEST(AdminLifecycle, NamesThatAreNotPlainTextAreRefusedEverywhere) {
    ServiceFolder folder;
    const fs::path logics = folder.logicsPath();
    const std::string control = "name must not contain control characters";
    const std::string notUtf8 = "name must be valid UTF-8";
    struct Case {
        std::string name;
        std::string json;     // in a create request
        std::string path;     // in a refresh URL
        std::string quoted;   // in the service log
        std::string refusal;  // of discovery and refresh
        std::string createRefusal;
    };
    const Case cases[] = {
        {std::string("a\0b", 3), R"(a\u0000b)", "a%00b", "", control, control},
        {"line\nbreak", R"(line\nbreak)", "line%0Abreak", R"("line\nbreak")", control, control},
        {"a\rb", R"(a\rb)", "a%0Db", R"("a\rb")", control, control},
        {"a\tb", R"(a\tb)", "a%09b", R"("a\tb")", control, control},
        {"a\x1b" "b", R"(a\u001bb)", "a%1Bb", R"("a\x1bb")", control, control},
        {"a\x1f" "b", R"(a\u001fb)", "a%1Fb", R"("a\x1fb")", control, control},
        {"a\x7f" "b", R"(a\u007fb)", "a%7Fb", R"("a\x7fb")", control, control},
        // A JSON body cannot carry such bytes at all; its reader refuses them first.
        {"x\xff", "x\xff", "x%FF", R"("x\xff")", notUtf8, "invalid JSON: The input is not valid UTF-8"},
        {"x\xfe", "x\xfe", "x%FE", R"("x\xfe")", notUtf8, "invalid JSON: The input is not valid UTF-8"},
        {"x\xed\xa0\x80", R"(x\ud800)", "x%ED%A0%80", R"("x\xed\xa0\x80")", notUtf8,
         "invalid JSON: Problem while parsing a string"},
    };
    // Complete logic folders without versions.yml, for every name a file name can hold.
    std::size_t folders = 0;
    for (const Case& c : cases) {
        if (c.quoted.empty()) continue;
        writeText(logics / c.name / "config.yml", quietConfig);
        writeText(logics / c.name / "1.0.0" / "main.lua", noop);
        writeText(logics / c.name / "1.0.0" / "manifest.json", R"({"protocol": "1.1"})");
        ++folders;
    }
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const auto port = folder.adminPort();

    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.quoted.empty()) {
            EXPECT_TRUE(service->err().waitFor(
                lineContains("lua: discover: " + c.quoted + ": " + c.refusal + " — skipping"), 0s))
                << service->err().text();
        }
        const HttpAnswer created = adminCall(port, "POST", "/logics", R"({"name":")" + c.json + R"("})");
        EXPECT_EQ(created.status, 400);
        EXPECT_EQ(created.body, c.createRefusal + "\n");
        const HttpAnswer refreshed = adminCall(port, "POST", "/logics/" + c.path + "/refresh");
        EXPECT_EQ(refreshed.status, 400);
        EXPECT_EQ(refreshed.body, c.refusal + "\n");
    }
    EXPECT_EQ(adminCall(port, "GET", "/logics").body, "[]\n");
    std::size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(logics)) {
        ++seen;
        EXPECT_FALSE(fs::exists(entry.path() / "versions.yml")) << entry.path();
        EXPECT_FALSE(fs::exists(entry.path() / "logs.txt")) << entry.path();
    }
    EXPECT_EQ(seen, folders);
    EXPECT_EQ(stopService(*service), 0);
}

}  // namespace
}  // namespace kl::test
