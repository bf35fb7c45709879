/*
 * Runs small Lua scripts against the `Korvelund` table and checks what each call leaves in the
 * registry, the outbound queue, the scheduler, the log file and the memory charge. `Logic` builds
 * a complete logic per test; its `ok` and `error` run a chunk through `callHook`, and its
 * `global`, `commands`, `published`, `charged` and `logLines` read the effects back. Subscriptions
 * show up as changes to the registry's wanted set, while publish, emit and notify queue encoded
 * "pub" commands. Reading the queue empties it, so the order of script calls and looks matters
 * within a test.
 */
#include "logic/api/script_api.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "hub/wire.hpp"
#include "logic/api/logic_charges.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_run.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/value_bridge.hpp"
#include "lua/hooks.hpp"
#include "lua/sandbox.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;

// Gives the constructor's setup hook a function to run, because the real work there is done while
// the hook is being prepared.
int noop(lua_State*) { return 0; }

// One logic set up the way a start does (interpreter, scheduler, inbox, configuration, script
// API) against a real registry and hub link, with a clock the test moves by hand.
class Logic {
public:
    // The members are already built when this body runs, so the raw `hub` and `reg` pointers put
    // into the services stay valid as long as this object does. The clock lambda captures `this`,
    // so a `Logic` has to stay where it was constructed.
    explicit Logic(std::string name = "demo", LogicConfig cfg = {}, std::size_t memoryLimit = kDefaultMemoryLimit,
                   std::size_t maxEnvelopeBytes = defaultMaxEnvelopeBytes) {
        LogicServices services;
        services.hub = hub.get();
        services.reg = reg.get();
        services.maxEnvelopeBytes = maxEnvelopeBytes;
        services.memoryLimit = memoryLimit;
        rt = std::make_shared<LogicRuntime>(name, dir.path().string(), cfg, services);
        auto prepared = LogicRun::prepare(
            *rt, {}, hookTimeoutFor(cfg.hookTimeoutMs, services.defaultHookTimeoutMs),
            std::make_unique<LiveSinks>(*rt, LiveSinks::Routing::asTheLogic, [this] { return clock; }));
        EXPECT_TRUE(prepared);
        run = std::move(*prepared);
        // Setup goes through `callHook` so that a Lua error while building the tables is reported
        // as a failed outcome. `configToLua` leaves the config table on the stack and
        // `LuaRef::pop` takes it off again to become the snapshot.
        HookResult installed = callHook(run->lua(), 30s, [this, cfg](lua_State* L) {
            configToLua(L, cfg);
            run->setConfigSnapshot(LuaRef::pop(L));
            registerKorvelundApi(L, *run);
            lua_pushcfunction(L, noop);
            return 0;
        });
        EXPECT_TRUE(installed.completed()) << installed.message;
    }

    // Returns the raw outcome, for tests that expect something other than success or an ordinary
    // script error. The lambda only loads the chunk; `callHook` then runs it.
    HookResult call(std::string_view code) {
        return callHook(run->lua(), 30s, [code](lua_State* L) {
            // The chunk name "=test" is why expected messages start with "test:1:". On a load
            // failure the message is already on the stack, and `lua_error` raises it.
            if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0) lua_error(L);
            return 0;
        });
    }

    void ok(std::string_view code) {
        HookResult result = call(code);
        EXPECT_TRUE(result.completed()) << code << "\n-> " << result.message;
    }

    // The message of the error `code` raises; empty when it completes.
    std::string error(std::string_view code) {
        HookResult result = call(code);
        // Running out of memory or time is not an ordinary script error, so it fails the test here
        // instead of passing as a message.
        EXPECT_TRUE(result.outcome == CallOutcome::completed || result.outcome == CallOutcome::failed) << result.message;
        // Without a traceback `find` gives npos, and `substr` then keeps the whole message.
        return result.message.substr(0, result.message.find("\nstack traceback"));
    }

    // Numbers come back as text, but a boolean or nil comes back as its type in angle brackets,
    // such as "<boolean>". Scripts that need to tell true from false therefore store
    // `tostring(...)`.
    std::string global(const char* name) {
        lua_getglobal(run->lua(), name);
        std::size_t length = 0;
        const char* text = lua_tolstring(run->lua(), -1, &length);
        std::string value = text ? std::string(text, length) : "<" + std::string(luaL_typename(run->lua(), -1)) + ">";
        lua_pop(run->lua(), 1);
        return value;
    }

    // Takes the commands out of the queue, so the next look sees only newer ones. Destroying the
    // returned vector also gives back the memory charges its commands carry.
    std::vector<ClientCmd> commands() {
        std::vector<ClientCmd> out;
        hub->outbound().takeWaiting(out, 1000);
        return out;
    }

    // The one command queued since the last look, which must be a "pub".
    EnvelopePtr published() {
        std::vector<ClientCmd> cmds = commands();
        EXPECT_EQ(cmds.size(), 1u);
        // An empty envelope, not a null pointer, lets the caller's own expectations fail without a
        // crash.
        if (cmds.size() != 1) return std::make_shared<Envelope>();
        EXPECT_EQ(cmds[0].cmd, "pub");
        // A logic's publish is queued encoded, as the hub will receive it.
        JsonParser parser;
        // Decoding the queued bytes means the tests compare what was really encoded, so `payload`
        // is JSON text.
        Result<ClientCmd> decoded = decodeClientCmd(cmds[0].encoded, parser);
        EXPECT_TRUE(decoded && decoded->body) << cmds[0].encoded;
        if (!decoded || !decoded->body) return std::make_shared<Envelope>();
        return decoded->body;
    }

    // Bytes charged to the logic for what the service keeps for it.
    std::size_t charged() const { return hostOf(run->lua()).memory->charged.load(); }

    // The log's lines without their time stamps.
    std::vector<std::string> logLines() {
        std::ifstream file(dir.path() / "logs.txt");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            // The time stamp and its separator take 21 bytes. A shorter line is marked, not cut,
            // so a broken prefix shows up in the comparison.
            lines.push_back(line.size() >= 21 ? line.substr(21) : "<short: " + line + ">");
        }
        return lines;
    }

    // Members are destroyed in reverse order, so the run and runtime go first, then the hub link
    // and the registry it was built on, and the folder holding the log last.
    TempDir dir;
    std::shared_ptr<Registry> reg = std::make_shared<Registry>();
    std::shared_ptr<HubLink> hub = std::make_shared<HubLink>(reg);
    // Stands still unless a test changes it, so expectations such as `clock + 1ms` are exact
    // however slowly the test runs.
    MonoTime clock = MonoTime{} + 1h;
    std::shared_ptr<LogicRuntime> rt;
    std::unique_ptr<LogicRun> run;  // after rt: goes first
};

// Wall-clock time in the unit of an envelope's `ts`, used to bracket a stamp from both sides.
std::int64_t nowNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// `pairs` has no fixed order, so the names are sorted before being joined. Adding, removing or
// renaming a function in the table breaks this comparison.
TEST(ScriptApi, TableHoldsTheThirteenFunctions) {
    Logic logic;
    logic.ok(R"(
        names = {}
        for k, v in pairs(Korvelund) do if type(v) == "function" then names[#names + 1] = k end end
        table.sort(names)
        names = table.concat(names, " "))");
    EXPECT_EQ(logic.global("names"), "after cancel config emit every log notify now now_ms publish subscribe unsubscribe xid");
}

// Makes comparisons independent of the order in which the registry lists its topics.
std::vector<std::string> sortedTopics(const Registry& reg) {
    std::vector<std::string> topics = reg.currentTopics();
    std::sort(topics.begin(), topics.end());
    return topics;
}

// The wanted version may rise only when a pattern gets its first holder in the whole registry, not
// for each call.
TEST(ScriptApi, SubscribeChangesTheWantedSetOnlyForPatternsNewToTheService) {
    Logic logic;
    logic.reg->subscribe("other", "held.by.other");
    const std::uint64_t before = logic.reg->wantedVersion();
    logic.ok(R"(
        Korvelund.subscribe("a.*", function() first = true end)
        Korvelund.subscribe("a.*", function() second = true end)
        Korvelund.subscribe("held.by.other", function() end)
        Korvelund.subscribe(12, function() end))");
    // Subscriptions are state the writer reconciles: nothing is queued for them.
    EXPECT_TRUE(logic.commands().empty());
    EXPECT_EQ(sortedTopics(*logic.reg), (std::vector<std::string>{"12", "a.*", "held.by.other"}));
    // Four calls, two steps: "a.*" and "12" are new, the second "a.*" replaces a handler, and
    // "held.by.other" already had a holder. The number 12 is taken as the string "12".
    EXPECT_EQ(logic.reg->wantedVersion(), before + 2);

    // Only the second function stays, under the pattern exactly as given.
    ASSERT_NE(logic.run->handler("a.*"), nullptr);
    // Runs the stored handler itself, so the globals below show which of the two functions
    // survived.
    HookResult called = callHook(logic.run->lua(), 30s, *logic.run->handler("a.*"));
    EXPECT_TRUE(called.completed());
    EXPECT_EQ(logic.global("second"), "<boolean>");
    EXPECT_EQ(logic.global("first"), "<nil>");
    // Counts distinct patterns of this logic: "a.*", "held.by.other" and "12".
    EXPECT_EQ(logic.run->handlerCount(), 3u);
}

// Giving up a pattern that was never subscribed is neither an error nor a change.
TEST(ScriptApi, UnsubscribeChangesTheWantedSetOnlyForTheLastHolder) {
    Logic logic;
    logic.reg->subscribe("other", "shared");
    const std::uint64_t before = logic.reg->wantedVersion();
    logic.ok(R"(
        Korvelund.subscribe("shared", print)
        Korvelund.subscribe("mine", print)
        Korvelund.unsubscribe("shared")
        Korvelund.unsubscribe("never.subscribed")
        Korvelund.unsubscribe("mine"))");
    EXPECT_TRUE(logic.commands().empty());
    // "mine" came and went; "shared" stayed with its other holder throughout.
    EXPECT_EQ(logic.reg->wantedVersion(), before + 2);
    EXPECT_EQ(logic.run->handlerCount(), 0u);
    EXPECT_EQ(logic.reg->currentTopics(), std::vector<std::string>{"shared"});
}

// `id`, `ts` and `version` are filled in only when the script leaves them out. `source` is set
// from the logic's name even when the script supplies one, so a script cannot publish under
// another name.
TEST(ScriptApi, PublishStampsIdTimeVersionAndSource) {
    Logic logic;
    const std::int64_t before = nowNanos();
    logic.ok(R"(Korvelund.publish({topic = "out.x", type = "t", source = "someone.else", payload = {a = 1}}))");
    EnvelopePtr env = logic.published();
    EXPECT_EQ(env->source, "lua.demo");
    EXPECT_EQ(env->id.size(), 20u);
    // The stamp must lie between a clock reading taken before the call and one taken after it.
    EXPECT_GE(env->ts, before);
    EXPECT_LE(env->ts, nowNanos());
    EXPECT_EQ(env->version, "1.1");
    EXPECT_EQ(env->topic, "out.x");
    EXPECT_EQ(env->type, "t");
    EXPECT_EQ(env->payload, R"({"a":1})");

    logic.ok(R"(Korvelund.publish({id = "given", ts = 5, version = "9.9", topic = "x"}))");
    env = logic.published();
    EXPECT_EQ(env->id, "given");
    EXPECT_EQ(env->ts, 5);
    EXPECT_EQ(env->version, "9.9");
    EXPECT_EQ(env->source, "lua.demo");
    // A publish without a payload carries an empty object, not null.
    EXPECT_EQ(env->payload, "{}");
}

// A refused publish must raise an error that names the function, and the field where one is at
// fault, and must leave the queue untouched.
TEST(ScriptApi, PublishErrors) {
    Logic logic;
    struct Case {
        std::string_view code;
        std::string_view message;
    };
    const Case cases[] = {
        {"Korvelund.publish({payload = 0/0})", "test:1: Korvelund.publish: payload: json: unsupported value: NaN"},
        {"local t = {}; t.t = t; Korvelund.publish({payload = t})",
         "test:1: Korvelund.publish: payload: table refers to itself"},
        {"Korvelund.publish('x')", "test:1: bad argument #1 to 'publish' (table expected, got string)"},
        {"Korvelund.publish()", "test:1: bad argument #1 to 'publish' (table expected, got no value)"},
    };
    for (const Case& c : cases) EXPECT_EQ(logic.error(c.code), c.message) << c.code;
    EXPECT_TRUE(logic.commands().empty());

    // A script can catch these like any error of its own.
    logic.ok("ok, err = pcall(Korvelund.publish, {payload = {math.huge}})");
    // There is no "test:1:" here because `pcall`, a C function, calls publish directly, so there
    // is no Lua line to name.
    EXPECT_EQ(logic.global("err"), "Korvelund.publish: payload: json: unsupported value: +Inf");
}

// The limit is inclusive: 4096 bytes pass and 4097 fail, for subscribe, unsubscribe and publish
// alike.
TEST(ScriptApi, PatternsAndTopicsAreAtMost4096Bytes) {
    Logic logic;
    struct Case {
        std::string_view code;
        std::string_view message;  // empty: succeeds
    };
    const Case cases[] = {
        {"Korvelund.subscribe(string.rep('a', 4096), print)", ""},
        {"Korvelund.subscribe(string.rep('b', 4097), print)",
         "test:1: Korvelund.subscribe: pattern is longer than 4096 bytes"},
        {"Korvelund.unsubscribe(string.rep('a', 4097))", "test:1: Korvelund.unsubscribe: pattern is longer than 4096 bytes"},
        {"Korvelund.publish({topic = string.rep('t', 4097)})", "test:1: Korvelund.publish: topic is longer than 4096 bytes"},
        {"Korvelund.publish({topic = string.rep('t', 4096)})", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(logic.error(c.code), c.message) << c.code;

    // Of the two publishes only the 4096-byte topic got through, and the refused subscribe left
    // neither a handler nor a registry entry.
    std::vector<ClientCmd> cmds = logic.commands();
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0].cmd, "pub");
    EXPECT_EQ(logic.run->handlerCount(), 1u);
    EXPECT_EQ(logic.reg->currentTopics(), std::vector<std::string>{std::string(4096, 'a')});
}

TEST(ScriptApi, AnEnvelopeEncodedLargerThanTheLimitIsRefusedBeforeItIsQueued) {
    constexpr std::size_t limit = 2048;
    Logic logic("demo", {}, kDefaultMemoryLimit, limit);
    // Has the same fields as the script's envelope below but an empty JSON string as payload. Its
    // two quotes are thus already counted, and `room` is the number of plain characters that
    // brings the encoding to exactly 2048 bytes.
    Envelope shape{.id = "i", .version = "v", .ts = 1, .source = "lua.demo", .topic = "t", .payload = R"("")"};
    const std::size_t room = limit - encodeEnvelope(shape).value().size();
    // Fixes id, version and ts, so that generated values cannot shift the length the test
    // calculates.
    const auto withLength = [](std::size_t n) {
        return "Korvelund.publish({id = 'i', version = 'v', ts = 1, topic = 't', payload = string.rep('x', " +
               std::to_string(n) + ")})";
    };

    EXPECT_EQ(logic.error(withLength(room)), "");
    // The payload is the `room` characters plus their two quotes.
    EXPECT_EQ(logic.published()->payload.size(), limit - encodeEnvelope(shape).value().size() + 2);
    const std::string refused = "Korvelund.publish: envelope is larger than 2048 bytes (max_envelope_bytes)";
    EXPECT_EQ(logic.error(withLength(room + 1)), "test:1: " + refused);
    // What counts is the encoding: each control byte takes six.
    EXPECT_EQ(logic.error("Korvelund.publish({topic = 't', payload = string.rep('\\1', 400)})"), "test:1: " + refused);
    EXPECT_EQ(logic.error("Korvelund.emit(string.rep('x', 3000))"),
              "test:1: Korvelund.emit: envelope is larger than 2048 bytes (max_envelope_bytes)");
    EXPECT_EQ(logic.error("Korvelund.notify({title = string.rep('x', 3000)})"),
              "test:1: Korvelund.notify: envelope is larger than 2048 bytes (max_envelope_bytes)");
    EXPECT_TRUE(logic.commands().empty());
    // A refused envelope leaves no charge behind, and the accepted one gave its charge back when
    // `published` dropped the command.
    EXPECT_EQ(logic.charged(), 0u);
}

// Follows the charge up and down for each kind of thing the service holds, ending at zero. A path
// that forgets to release would slowly use up the logic's memory limit.
TEST(ScriptApi, HeldPatternsTimersAndQueuedPublishesAreChargedToTheLogic) {
    Logic logic;
    logic.ok("f = function() end; Korvelund.subscribe('a.b.c', f)");
    const std::size_t pattern = patternCharge("a.b.c");
    EXPECT_EQ(logic.charged(), pattern);
    logic.ok("Korvelund.subscribe('a.b.c', print)");  // a new handler for a held pattern costs nothing more
    EXPECT_EQ(logic.charged(), pattern);

    logic.ok("repeating = Korvelund.every(1000, f); once = Korvelund.after(0, f)");
    // Two timers are held at this point, one repeating and one single-shot, and each costs the
    // same fixed amount.
    EXPECT_EQ(logic.charged(), pattern + 2 * timerCharge);
    logic.ok("Korvelund.cancel(repeating)");
    EXPECT_EQ(logic.charged(), pattern + timerCharge);
    EXPECT_EQ(logic.run->scheduler().due(logic.clock).size(), 1u);  // the one-shot timer fires and is done
    EXPECT_EQ(logic.charged(), pattern);

    // Empties the queue, so that the count of one below covers just the publish that follows.
    logic.commands();
    logic.ok("Korvelund.publish({topic = 'out', payload = string.rep('x', 10000)})");
    EXPECT_GT(logic.charged(), pattern + 10000);
    {
        std::vector<ClientCmd> queued = logic.commands();
        ASSERT_EQ(queued.size(), 1u);
        // The charge follows the buffer's capacity, not its length, since capacity is what the
        // command really occupies.
        EXPECT_EQ(queued[0].charge.bytes(), queuedPublishCharge(queued[0].encoded.capacity()));
    }  // written or dropped: either way the command goes, and its charge with it
    EXPECT_EQ(logic.charged(), pattern);

    logic.ok("Korvelund.unsubscribe('a.b.c')");
    EXPECT_EQ(logic.charged(), 0u);
}

// Each script loops without end, holding more patterns, timers or queued publishes until the 2 MiB
// limit stops it. Memory kept outside the interpreter must count towards that limit, or these
// loops would grow unchecked.
TEST(ScriptApi, AChargeThatDoesNotFitIsTheLogicsMemoryError) {
    constexpr std::size_t limit = 2u << 20;
    // The subscribed patterns differ by their leading number and are about 4000 bytes long, which
    // keeps them under the 4096-byte pattern limit so that memory runs out first.
    const std::string_view attacks[] = {
        "local i = 0 while true do i = i + 1 Korvelund.subscribe(i .. string.rep('.x', 2000), f) end",
        "while true do Korvelund.every(1000, f) end",
        "while true do Korvelund.publish({topic = 't', payload = string.rep('x', 100000)}) end",
    };
    for (std::string_view attack : attacks) {
        Logic logic("demo", {}, limit);
        // `ok` and `err` get values in advance, so storing the result later reuses existing
        // globals and needs no table growth when memory is nearly gone.
        logic.ok("f = function() end; ok, err = 0, 0");
        // Like any failed allocation, a script may catch it...
        logic.ok(fmt::format("ok, err = pcall(function() {} end)", attack));
        EXPECT_EQ(logic.global("err"), "not enough memory") << attack;
        // Catching the error does not release what was already held, so the second run below
        // starts with little room left.
        EXPECT_GT(logic.charged(), 0u) << attack;
        EXPECT_LE(logic.run->memoryUsed(), limit) << attack;

        // ...and uncaught it crashes the logic.
        HookResult result = logic.call(attack);
        EXPECT_EQ(result.outcome, CallOutcome::outOfMemory) << attack;
        EXPECT_EQ(result.message, "not enough memory (the logic's limit is 2097152 bytes)")
            << attack;
        EXPECT_LE(logic.run->memoryUsed(), limit) << attack;
    }
}

// An explicit nil is a value and is sent as null, while a call with no argument at all is an
// error.
TEST(ScriptApi, EmitSendsAChangesEnvelope) {
    Logic logic;
    logic.ok("Korvelund.emit(nil)");
    EnvelopePtr env = logic.published();
    EXPECT_EQ(env->type, "changes");
    EXPECT_EQ(env->topic, "changes.service.lua.demo");
    EXPECT_EQ(env->source, "lua.demo");
    EXPECT_EQ(env->version, "1.1");
    EXPECT_EQ(env->id.size(), 20u);
    EXPECT_GT(env->ts, 0);
    EXPECT_FALSE(env->durable);
    EXPECT_EQ(env->payload, R"({"data":null})");

    logic.ok(R"(Korvelund.emit({items = {1, "<b>"}, n = 0.5}))");
    EXPECT_EQ(logic.published()->payload, R"({"data":{"items":[1,"\u003cb\u003e"],"n":0.5}})");

    EXPECT_EQ(logic.error("Korvelund.emit()"), "test:1: bad argument #1 to 'emit' (value expected)");
    EXPECT_EQ(logic.error("Korvelund.emit({x = -math.huge})"), "test:1: Korvelund.emit: json: unsupported value: -Inf");
    EXPECT_TRUE(logic.commands().empty());
}

// Unlike emit, the envelope is marked durable, and only a title is required.
TEST(ScriptApi, NotifySendsADurableNotification) {
    Logic logic;
    logic.ok(R"(Korvelund.notify({level = "", title = "Disk", body = 7}))");
    EnvelopePtr env = logic.published();
    EXPECT_EQ(env->type, "notification");
    EXPECT_EQ(env->topic, "notification.lua.demo");
    EXPECT_EQ(env->source, "lua.demo");
    EXPECT_TRUE(env->durable);
    // An empty level falls back to "info", and a body that is not a string is left out instead of
    // being converted.
    EXPECT_EQ(env->payload, R"({"level":"info","title":"Disk"})");

    // The `__index` function raises if it ever runs, so this call succeeds only if no missing
    // field is looked up through the metatable.
    logic.ok(R"(Korvelund.notify(setmetatable({title = "T", level = "warn", body = "b", link = "http://x/?a&b"},
                                              {__index = function() error("ran") end})))");
    EXPECT_EQ(logic.published()->payload, R"({"level":"warn","title":"T","body":"b","link":"http://x/?a\u0026b"})");

    // A number is not accepted as a title, although subscribe takes one as a pattern.
    EXPECT_EQ(logic.error("Korvelund.notify({title = 5})"), "test:1: Korvelund.notify: title is required");
    EXPECT_EQ(logic.error("Korvelund.notify({title = ''})"), "test:1: Korvelund.notify: title is required");
    EXPECT_EQ(logic.error("Korvelund.notify('x')"), "test:1: bad argument #1 to 'notify' (table expected, got string)");
    EXPECT_TRUE(logic.commands().empty());
}

// A publish into a full queue waits for room. Stopping the run must end that wait with an error,
// or a stop could hang behind a hub that is not reading.
TEST(ScriptApi, EveryCallThatQueuesGivesUpWhenTheRunStopsWhileTheQueueIsFull) {
    const struct {
        const char* code;
        const char* function;
    } cases[] = {
        {"Korvelund.publish({topic = 'a.b'})", "publish"},
        {"Korvelund.emit(1)", "emit"},
        {"Korvelund.notify({title = 'T'})", "notify"},
    };
    for (const auto& c : cases) {
        Logic logic;
        logic.ok("Korvelund.subscribe('held.pattern', function() end)");
        // Fills the queue to its capacity, so the next command has to wait.
        while (logic.hub->outbound().size() < logic.hub->outbound().capacity()) {
            ASSERT_TRUE(logic.hub->outbound().put(ClientCmd{.cmd = "sub", .topic = "filler"}, {}));
        }
        // Cancelled before the call because the test has one thread and nothing here would ever
        // drain the queue.
        logic.run->cancel();
        EXPECT_EQ(logic.error(c.code), std::string("test:1: Korvelund.") + c.function +
                                           ": outbound queue full — stopped while waiting for room");
        // The command that gave up must not have slipped into the queue.
        EXPECT_EQ(logic.hub->outbound().size(), logic.hub->outbound().capacity()) << c.code;
        logic.commands();
    }
    // Subscribing goes through the registry alone, so a full queue does not hold it up.
    Logic logic;
    while (logic.hub->outbound().size() < logic.hub->outbound().capacity()) {
        ASSERT_TRUE(logic.hub->outbound().put(ClientCmd{.cmd = "pub", .topic = "filler"}, {}));
    }
    logic.run->cancel();
    // Both calls complete even with the run cancelled and no room in the queue.
    logic.ok("Korvelund.subscribe('new.pattern', function() end); Korvelund.unsubscribe('new.pattern')");
}

// Arguments are joined by tabs. Strings and numbers are written as text, while nil, booleans,
// tables and functions leave an empty field, so ("a", 1, nil, true) becomes a, 1 and two empty
// fields.
TEST(ScriptApi, LogWritesOneLinePerCall) {
    Logic logic;
    logic.ok(R"(
        Korvelund.log("a", 1, nil, true)
        Korvelund.log(2.5)
        Korvelund.log(3.0)
        Korvelund.log()
        Korvelund.log({}, print, "x\ty"))");
    EXPECT_EQ(logic.logLines(), (std::vector<std::string>{"a\t1\t\t", "2.5", "3", "", "\t\tx\ty"}));
}

// A field the script adds to the table is seen by its later calls, because each call hands out the
// one stored snapshot instead of a copy.
TEST(ScriptApi, ConfigIsTheSameTableEveryTime) {
    LogicConfig cfg;
    cfg.name = "named";
    cfg.tickIntervalMs = 250;
    Logic logic("demo", cfg);
    logic.ok(R"(
        local a = Korvelund.config()
        a.extra = "seen"
        local b = Korvelund.config()
        same = tostring(rawequal(a, b))
        extra = b.extra
        name = b.name
        tick = b.tick_interval_ms)");
    EXPECT_EQ(logic.global("same"), "true");
    EXPECT_EQ(logic.global("extra"), "seen");
    EXPECT_EQ(logic.global("name"), "named");
    EXPECT_EQ(logic.global("tick"), "250");
}

// These functions read the system clock, not the hand-moved clock that drives the timers.
TEST(ScriptApi, ClockAndIds) {
    Logic logic;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    logic.ok(R"(
        s, ms = Korvelund.now(), Korvelund.now_ms()
        whole = tostring(s == math.floor(s) and ms == math.floor(ms))
        a, b = Korvelund.xid(), Korvelund.xid()
        differ = tostring(a ~= b)
        shape = tostring(#a == 20 and a:match("^[0-9a-v]+$") ~= nil and b:match("^[0-9a-v]+$") ~= nil))");
    const long long seconds = std::stoll(logic.global("s"));
    const long long millis = std::stoll(logic.global("ms"));
    EXPECT_NEAR(seconds, std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count(), 60);
    // The two readings are separate calls, so a second may tick over between them.
    EXPECT_NEAR(millis / 1000, seconds, 1);
    EXPECT_EQ(logic.global("whole"), "true");
    EXPECT_EQ(logic.global("differ"), "true");
    EXPECT_EQ(logic.global("shape"), "true");
}

// Ids that match no timer, including a negative number and NaN, are ignored by cancel without an
// error.
TEST(ScriptApi, TimersGoThroughTheScheduler) {
    Logic logic;
    logic.ok(R"(
        once = Korvelund.after(1.9, function() end)
        again = Korvelund.every(1000, function() end)
        now = Korvelund.every(0, function() end)
        Korvelund.cancel(12345)
        Korvelund.cancel(-1)
        Korvelund.cancel(0/0))");
    EXPECT_EQ(logic.global("once"), "1");  // ids count from 1 in each new scheduler
    EXPECT_EQ(logic.global("again"), "2");
    EXPECT_EQ(logic.global("now"), "3");
    Scheduler& sched = logic.run->scheduler();
    ASSERT_EQ(sched.size(), 3u);

    // The interval of 0 fires once, at once; the fraction of 1.9 ms is cut off.
    std::vector<TimerRef> due = sched.due(logic.clock);
    // An interval of 0 does not repeat: timer 3 is handed out once and leaves the scheduler, which
    // drops from three timers to two.
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0]->id, 3u);
    EXPECT_EQ(sched.earliest(), logic.clock + 1ms);
    EXPECT_EQ(sched.size(), 2u);

    // The second cancel of the same id does nothing, so a script need not track whether its timer
    // is still pending.
    logic.ok("Korvelund.cancel(once); Korvelund.cancel(once)");
    EXPECT_EQ(sched.size(), 1u);
    EXPECT_EQ(sched.earliest(), logic.clock + 1000ms);

    // A numeric string is refused, although Lua itself would convert it in arithmetic.
    EXPECT_EQ(logic.error("Korvelund.after('10', print)"), "test:1: bad argument #1 to 'after' (number expected, got string)");
    EXPECT_EQ(logic.error("Korvelund.every(10)"), "test:1: bad argument #2 to 'every' (function expected, got no value)");
    EXPECT_EQ(logic.error("Korvelund.cancel()"), "test:1: bad argument #1 to 'cancel' (number expected, got no value)");

    // Delays past any sensible range are bounded, not overflowed.
    logic.ok("Korvelund.after(1e300, print); Korvelund.after(-5, print); Korvelund.every(math.huge, print)");
    // The one timer left from before plus the three just added.
    EXPECT_EQ(sched.size(), 4u);
    EXPECT_EQ(sched.due(logic.clock).size(), 1u);  // the negative delay: due at once
}

// A call with a wrong argument must fail before it changes anything, hence the checks for an empty
// queue and no handlers.
TEST(ScriptApi, ArgumentChecks) {
    Logic logic;
    struct Case {
        std::string_view code;
        std::string_view message;
    };
    const Case cases[] = {
        {"Korvelund.subscribe('a')", "test:1: bad argument #2 to 'subscribe' (function expected, got no value)"},
        {"Korvelund.subscribe({}, print)", "test:1: bad argument #1 to 'subscribe' (string expected, got table)"},
        {"Korvelund.unsubscribe(nil)", "test:1: bad argument #1 to 'unsubscribe' (string expected, got nil)"},
    };
    for (const Case& c : cases) EXPECT_EQ(logic.error(c.code), c.message) << c.code;
    EXPECT_TRUE(logic.commands().empty());
    EXPECT_EQ(logic.run->handlerCount(), 0u);
}

}  // namespace
}  // namespace kl
