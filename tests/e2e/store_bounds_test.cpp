// A logic's store against its bounds, with the real service: the limit bounds store.db and its
// WAL whatever the sizes of keys and values; a key list is the logic's memory; keys are text; and
// test runs, which work on a copy of the store, neither depend on the store's state, nor leave a
// copy behind a kill, nor keep a start or a stop waiting.

#include <csignal>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/admin_service.hpp"
#include "support/eventually.hpp"
#include "support/json_at.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {
namespace {

namespace fs = std::filesystem;

constexpr auto wait = 120s;
// A link that never connects: these logics need no hub.
constexpr const char* noHubConfig = "name: lua\nkorvelund_ws_url: ws://127.0.0.1:9/ws\n";

// A script that fills its store, `perCall` sets to a timer call, until a set is refused, then
// logs "full after <n>: <the refusal>". `entry` is Lua giving the i-th key and value.
std::string fillScript(const std::string& entry, int perCall) {
    return fmt::format(R"(local s = Korvelund.store
local digits = '0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
-- `i` in base 62, padded to `bytes` with 'k'
local function key(i, bytes)
  local k = ''
  repeat local d = i % 62 k = digits:sub(d + 1, d + 1) .. k i = math.floor(i / 62) until i == 0
  return string.rep('k', bytes - #k) .. k
end
-- a value whose JSON text takes `bytes`
local function value(bytes) return bytes == 1 and 1 or string.rep('v', bytes - 2) end
local function entry(i) {} end
local n, full = 0, false
Korvelund.every(1, function()
  for _ = 1, {} do
    if full then return end
    local k, v = entry(n + 1)
    local ok, err = pcall(s.set, k, v)
    if ok then n = n + 1 else full = true Korvelund.log('full after ' .. n .. ': ' .. err) end
  end
end)
)",
                       entry, perCall);
}

std::uintmax_t sizeOr0(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// store.db with its WAL.
std::uintmax_t storeFiles(const fs::path& logic) {
    return sizeOr0(logic / "store.db") + sizeOr0(logic / "store.db-wal");
}

TEST(StoreBounds, TheLimitBoundsTheFileWhateverTheSizesOfKeysAndValues) {
    struct Case {
        std::string name;
        std::string entry;  // Lua: returns the i-th key and value
    };
    const std::vector<Case> cases = {
        {"tiny", "return key(i, 3), value(1)"},
        {"small", "return key(i, 16), value(100)"},
        {"longkeys", "return key(i, 256), value(1)"},
        {"halfpage", "return key(i, 16), value(2100)"},
        {"overflow", "return key(i, 16), value(5000)"},
        {"large", "return key(i, 1), value(100000)"},
        // Sizes at random, and keys that come back with values of other sizes.
        {"mixed", "math.randomseed(i) return key(math.random(1, 3000), math.random(1, 64)), "
                  "value(math.random(1, 3) == 1 and math.random(1, 9000) or math.random(1, 300))"},
    };
    ServiceFolder folder;
    folder.writeConfig(std::string(noHubConfig) + "store_limit_mb: 1\n");
    for (const Case& c : cases) folder.addLogic(c.name, "hook_timeout_ms: 5000\n", fillScript(c.entry, 200));
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    for (const Case& c : cases) {
        ASSERT_TRUE(folder.logEventuallyHas(c.name, "full after ", 0, wait)) << c.name << folder.readLogicLog(c.name);
    }

    // The limit is 1 MiB; the files may take 1.5 times that plus 1 MiB, and the entries should
    // not leave most of it unused. Measured while the logics run (the WAL open) and after.
    const auto check = [&](const char* when) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} {}", c.name, when));
            const std::uintmax_t bytes = storeFiles(folder.logicsPath() / c.name);
            EXPECT_LE(bytes, (3u << 19) + (1u << 20));
            EXPECT_GE(bytes, 1u << 19);
        }
    };
    check("running");
    EXPECT_EQ(stopService(*service), 0);
    check("stopped");
}

TEST(StoreBounds, AKeyListPastTheMemoryLimitGetsTheMemoryErrorAndKeysMustBeText) {
    ServiceFolder folder;
    folder.writeConfig(std::string(noHubConfig) + "store_limit_mb: 64\nlogic_memory_limit_mb: 16\n");
    // 250,000 keys of 8 bytes: the table of them fits the interpreter's 16 MiB, the service's
    // list of them besides does not.
    const std::string script =
        fillScript("if i > 250000 then return 'x\\255', 1 end return key(i, 8), value(1)", 25000) +
        R"(local listed = false
Korvelund.every(10, function()
  if not full or listed then return end
  listed = true
  local ok, err = pcall(s.keys)
  Korvelund.log('keys: ' .. tostring(ok) .. ' ' .. tostring(err))
end)
)";
    folder.addLogic("many", "hook_timeout_ms: 5000\n", script);
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    ASSERT_TRUE(folder.logEventuallyHas("many", "keys: ", 0, wait)) << folder.readLogicLog("many");
    const std::string log = folder.readLogicLog("many");
    EXPECT_NE(log.find("full after 250000: Korvelund.store.set: key must be valid UTF-8\n"), std::string::npos) << log;
    EXPECT_NE(log.find("keys: false not enough memory\n"), std::string::npos) << log;
    EXPECT_TRUE(waitForStatus(folder.adminPort(), "many", "running"));
}

// Whatever state store.db is in, a test run whose script does not use the store runs; one that
// does gets the copy's error from each store call.
TEST(StoreBounds, ATestRunOfAScriptThatNeverUsesTheStoreRunsWhateverStateTheStoreIsIn) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    struct Case {
        std::string name;
        void (*spoil)(const fs::path& store);
        std::string error;
    };
    const Case cases[] = {
        {"junk", [](const fs::path& store) { writeText(store, std::string(5000, 'j')); },
         "Korvelund.store.get: copy store: file is not a database"},
        {"folder", [](const fs::path& store) { fs::create_directories(store); },
         "Korvelund.store.get: copy store: open store: unable to open database file"},
    };
    for (const Case& c : cases) {
        folder.addLogic(c.name, "auto_start: false\n", "-- tried only\n");
        c.spoil(folder.logicsPath() / c.name / "store.db");
    }
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpAnswer free = adminCall(folder.adminPort(), "POST", "/logics/" + c.name + "/test",
                                          R"j({"script":"print('no store needed')"})j");
        ASSERT_EQ(free.status, 200) << free.body;
        EXPECT_EQ(jsonAt(free.body, {"log"}), R"(["no store needed"])");
        const HttpAnswer using_ = adminCall(
            folder.adminPort(), "POST", "/logics/" + c.name + "/test",
            R"j({"script":"Korvelund.subscribe('t', function() Korvelund.store.get('k') end)","envelopes":[{"topic":"t"}]})j");
        ASSERT_EQ(using_.status, 200) << using_.body;
        EXPECT_TRUE(jsonAt(using_.body, {"calls", "0", "error"}).starts_with("main.lua:1: " + c.error))
            << jsonAt(using_.body, {"calls", "0", "error"});
    }
    EXPECT_TRUE(fs::is_empty(folder.path() / "test-runs"));
}

// A handler that reads the store, then spins until its time limit (20 s) or the service's stop.
constexpr const char* spinningTest =
    R"j({"script":"Korvelund.subscribe('t', function() Korvelund.store.get('secret') while true do end end)","envelopes":[{"topic":"t"}]})j";

bool hasCopies(const fs::path& folder, std::size_t count) {
    std::error_code ec;
    std::size_t found = 0;
    for (const auto& entry : fs::directory_iterator(folder, ec)) found += entry.path().extension() == ".db" ? 1 : 0;
    return found >= count;
}

// A test run's copy holds the logic's real data: one that a kill left behind is gone once the
// service has started again.
TEST(StoreBounds, ACopyThatAKillLeftBehindIsGoneAtTheNextStart) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    folder.addLogic("keeper", "hook_timeout_ms: 20000\n", "Korvelund.store.set('secret', 'real data')\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    ASSERT_TRUE(waitForStatus(folder.adminPort(), "keeper", "running"));
    auto tried = std::async(std::launch::async,
                            [&] { return adminCall(folder.adminPort(), "POST", "/logics/keeper/test", spinningTest); });
    const fs::path copies = folder.path() / "test-runs";
    ASSERT_TRUE(eventually([&] { return hasCopies(copies, 1); }, wait));
    ASSERT_TRUE(service->signal(SIGKILL));
    ASSERT_EQ(service->waitExit(wait), 128 + SIGKILL);
    EXPECT_EQ(tried.get().status, 0);  // the connection ended with the service
    ASSERT_TRUE(hasCopies(copies, 1));

    service = startListening(folder);
    ASSERT_TRUE(service);
    EXPECT_TRUE(fs::is_empty(copies));
}

// Test runs have runners of their own: while four spin (two running, two waiting), a stop and a
// start of another logic are answered at once.
TEST(StoreBounds, StartsAndStopsDoNotWaitBehindTestRuns) {
    ServiceFolder folder;
    folder.writeConfig(noHubConfig);
    folder.addLogic("tried", "auto_start: false\nhook_timeout_ms: 20000\n", "-- tried only\n");
    folder.addLogic("worker", "", "-- runs\n");
    auto service = startListening(folder);
    ASSERT_TRUE(service);
    const std::uint16_t port = folder.adminPort();
    ASSERT_TRUE(waitForStatus(port, "worker", "running"));
    std::vector<std::future<HttpAnswer>> tests;
    for (int i = 0; i < 4; ++i) {
        tests.push_back(std::async(std::launch::async,
                                   [port] { return adminCall(port, "POST", "/logics/tried/test", spinningTest); }));
    }
    ASSERT_TRUE(eventually([&] { return hasCopies(folder.path() / "test-runs", 2); }, wait));

    // Each test run spins for 20 s; the margin allows a loaded machine and no wait behind one.
    for (const char* action : {"stop", "start"}) {
        const auto sent = std::chrono::steady_clock::now();
        EXPECT_EQ(adminCall(port, "POST", std::string("/logics/worker/") + action).status, 204) << action;
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s) << action;
    }
    EXPECT_EQ(stopService(*service), 0);
    for (auto& test : tests) test.wait();
}

}  // namespace
}  // namespace kl::test
