/*
 * Checks the conversions between C++ values and Lua tables: envelopes in both directions, Lua
 * values to plain values and JSON, and logic configurations into Lua. Bridge holds one sandboxed
 * interpreter. The C++ to Lua tests push a value into a global and compare its dump() text; the
 * other direction evaluates an expression and hands its stack index to a reader. Globals such as
 * t, v and dumped carry data between these steps and are overwritten by each use. Further tests
 * cover the limits: nesting depth, cycles, size, rounding and an interpreter that runs out of
 * memory.
 */
#include "logic/value_bridge.hpp"

#include "common/json/json_reader.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "unit/lua/sandbox_fixture.hpp"

namespace kl {
namespace {

// Writes any value as text with sorted keys, strings quoted, so tables compare as text.
constexpr std::string_view kDump = R"lua(
function dump(v)
  if type(v) == "string" then return string.format("%q", v) end
  if type(v) ~= "table" then return tostring(v) end
  local keys = {}
  for k in pairs(v) do keys[#keys + 1] = k end
  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)
  local parts = {}
  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. "=" .. dump(v[k]) end
  return "{" .. table.concat(parts, ",") .. "}"
end
)lua";

int noop(lua_State*) { return 0; }

class Bridge {
public:
    // dump() has to be defined before anything is compared, so the constructor loads it. Small
    // memory limits passed in options must still leave room for it.
    explicit Bridge(SandboxOptions options = {}) : sb(options) { sb.ok(kDump); }

    // Stores what `push` pushes in the global `name`, pushing inside a protected call as the
    // service does.
    void setGlobal(const char* name, const std::function<void(lua_State*)>& push) {
        HookResult result = callHook(sb.L(), std::chrono::seconds(30), [&](lua_State* L) {
            push(L);
            lua_setglobal(L, name);
            // callHook calls the function that the callback leaves on the stack, with the returned
            // number of arguments. The real work is done by now, so it gets a function that does
            // nothing and 0 arguments.
            lua_pushcfunction(L, noop);
            return 0;
        });
        // A fatal assertion leaves this function only. The calling test carries on, and a read of
        // the global then sees whatever it held before.
        ASSERT_TRUE(result.completed()) << result.message;
    }

    // dump() of the global `name`.
    std::string dumped(const char* name) {
        // The name is pasted into Lua source, so it may also be a path such as t.payload or
        // c.params.p.
        sb.ok(std::string("dumped = dump(") + name + ")");
        return sb.global("dumped");
    }

    std::string envelopeTable(const Envelope& env) {
        setGlobal("t", [&](lua_State* L) { envelopeToLua(L, env); });
        return dumped("t");
    }

    // Evaluates `expr` and reads it with `read`, the way a host function does.
    template <class Read>
    auto read(std::string_view expr, Read&& readValue) {
        // Going through an assignment lets the expression be nil as well, which then reaches the
        // reader as a nil on the stack.
        sb.ok("v = " + std::string(expr));
        lua_State* L = sb.L();
        // The reader runs outside callHook here, so the stack slots it needs are reserved
        // beforehand.
        EXPECT_TRUE(lua_checkstack(L, kReadStackSlots));
        lua_getglobal(L, "v");
        // The reader gets an absolute index, which stays right while it pushes keys and values of
        // its own.
        auto result = readValue(L, lua_gettop(L));
        // Removes the value that was read. This relies on the reader leaving the stack at the
        // height it found.
        lua_pop(L, 1);
        return result;
    }

    Result<Envelope> envelope(std::string_view expr) { return read(expr, luaToEnvelope); }

    // The JSON text of luaToPlain of `expr`, or the error's message.
    std::string json(std::string_view expr) {
        // Two steps can fail with different errors: the conversion, for example on a cycle, and
        // the encoding, for example on a NaN. Both come back as text, so one comparison covers
        // success and failure.
        Result<PlainValue> value = read(expr, luaToPlain);
        if (!value) return "error: " + value.error().message();
        Result<std::string> text = plainToJson(*value);
        return text ? *text : "error: " + text.error().message();
    }

    TestSandbox sb;
};

TEST(EnvelopeToLua, EveryFieldAndWhatScriptsDoNotSee) {
    Envelope env;
    env.id = "i1";
    env.type = "data";
    env.version = "1.1";
    env.ts = 1000;
    env.seq = 7;
    env.source = "svc";
    env.topic = "a.b";
    env.durable = true;
    env.ttl = 30;
    // The null entry must vanish: in Lua a key holding nil is an absent key, so only k appears in
    // the dump. The null n inside the payload goes the same way.
    env.persistentMeta = PlainObject{{"k", PlainValue("v")}, {"gone", PlainValue()}};
    env.payload = R"({"x":[1,{"y":true}],"n":null})";
    // Routing, ack, explorer and replay data are filled in so that the exact text below proves
    // they do not reach the script.
    env.routing = RoutingMeta{.shardKey = "s", .replayable = true};
    env.ack = AckMeta{.forId = "f", .status = "ok"};
    env.explorerMeta = {{"e", "1"}};
    env.replayed = true;
    env.replayMeta = ReplayMeta{.replayId = "r", .originalTs = 1};

    Bridge b;
    EXPECT_EQ(b.envelopeTable(env),
              R"({durable=true,id="i1",payload={x={1=1,2={y=true}}},persistent_meta={k="v"},seq=7,)"
              R"(source="svc",topic="a.b",ts=1000,ttl=30,type="data",version="1.1"})");
}

// Scalars arrive as zero, false or an empty string, and payload as an empty table, so a script can
// index t.payload without a nil check. Only persistent_meta is left out when it is empty.
TEST(EnvelopeToLua, EmptyEnvelopeHasEveryKeyButPersistentMeta) {
    Bridge b;
    EXPECT_EQ(b.envelopeTable(Envelope{}),
              R"({durable=false,id="",payload={},seq=0,source="",topic="",ts=0,ttl=0,type="",version=""})");
}

TEST(EnvelopeToLua, PayloadForms) {
    struct Case {
        std::string_view raw;
        std::string_view payload;  // dump() of t.payload
    };
    // Each payload is checked twice, from raw text and from the form parsed with the envelope, and
    // both must dump alike. Large numbers show up shortened because tostring prints 14 significant
    // digits.
    const Case cases[] = {
        {"", "{}"},                          // no payload key
        {"{not json", "{}"},                 // undecodable
        {"null", "nil"},                     // the key stays absent
        {"5", "5"},
        {R"("hi")", R"("hi")"},
        {"false", "false"},
        {"[1,null,3]", "{1=1,3=3}"},         // the hole keeps 3 at position 3
        {R"({"a":1,"b":null})", "{a=1}"},
        {R"({"a":1,"a":2})", "{a=2}"},       // the last duplicate wins
        {R"({"a":1,"a":null})", "{}"},
        {R"({"k":"<\u00e9>"})", "{k=\"<\xc3\xa9>\"}"},
        {"123456789012345678901234567890", "1.2345678901235e+29"},  // beyond 64 bits: nearest double
        {R"([18446744073709551616,{"w":-99999999999999999999}])", "{1=1.844674407371e+19,2={w=-1e+20}}"},
    };
    Bridge b;
    JsonParser parser;
    for (const Case& c : cases) {
        Envelope env;
        env.payload = c.raw;
        b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, env); });
        EXPECT_EQ(b.dumped("t.payload"), c.payload) << c.raw;

        // Read by the hub link, the payload is parsed once with the envelope and shared: each
        // logic builds the same values from that form.
        Envelope read;
        const std::string message = R"({"topic":"t","payload":)" + std::string(c.raw) + "}";
        // Raw text that breaks the surrounding message has no parsed form to compare. An empty
        // payload gives {"topic":"t","payload":}, which is not JSON, and {not json fails likewise.
        if (c.raw.empty() || !decodeEnvelopeWithParsedPayload(message, parser, read)) continue;
        ASSERT_TRUE(read.parsedPayload) << c.raw;
        b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, read); });
        EXPECT_EQ(b.dumped("t.payload"), c.payload) << "parsed once: " << c.raw;
    }
}

TEST(EnvelopeToLua, PayloadAsDeepAsTheReaderAllows) {
    Bridge b;
    Envelope env;
    env.payload = std::string(kMaxNesting, '[') + std::string(kMaxNesting, ']');
    b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, env); });
    // Counts tables by following index 1 until it yields nil. For [[]] the outer table counts 1
    // and the empty inner one 2, so the result equals the number of brackets opened.
    b.sb.ok("depth = 0; v = t.payload; while type(v) == 'table' do depth = depth + 1; v = v[1] end");
    EXPECT_EQ(b.sb.global("depth"), std::to_string(kMaxNesting));

    env.payload = std::string(kMaxNesting + 1, '[') + std::string(kMaxNesting + 1, ']');
    b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, env); });
    EXPECT_EQ(b.dumped("t.payload"), "{}");  // past the reader's limit: not decodable

    // The same depth parsed by the hub link: an envelope nests its payload one level deeper,
    // so the deepest payload it can carry is one level less.
    JsonParser parser;
    Envelope read;
    // The envelope's own braces use up one level of the reader's limit, so kMaxNesting - 1
    // brackets bring the whole message exactly to it.
    const std::string deepest = std::string(kMaxNesting - 1, '[') + std::string(kMaxNesting - 1, ']');
    ASSERT_TRUE(decodeEnvelopeWithParsedPayload(R"({"payload":)" + deepest + "}", parser, read));
    b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, read); });
    b.sb.ok("depth = 0; v = t.payload; while type(v) == 'table' do depth = depth + 1; v = v[1] end");
    EXPECT_EQ(b.sb.global("depth"), std::to_string(kMaxNesting - 1));
}

TEST(EnvelopeToLua, NanosecondTimesArriveRoundedAndGoBackRounded) {
    Envelope env;
    env.ts = 1700000000123456789;
    Bridge b;
    b.setGlobal("t", [&](lua_State* L) { envelopeToLua(L, env); });
    // The time lies between 2^60 and 2^61, where neighbouring doubles are 2^(60-52) = 256 apart. A
    // remainder of 0 shows that the script holds a rounded value.
    b.sb.ok("r = t.ts % 256");
    EXPECT_EQ(b.sb.global("r"), "0");
    Result<Envelope> back = b.envelope("t");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ts, static_cast<std::int64_t>(static_cast<double>(env.ts)));
    // Guards the sample itself: an odd number cannot be a multiple of 256, so this time must
    // change on the round trip. With a value that fits a double, the test would show nothing.
    EXPECT_NE(back->ts, env.ts);
}

TEST(EnvelopeToLua, AnInterpreterOutOfMemoryGetsAnErrorNotACrash) {
    Envelope env;
    env.payload = "[";
    // 20000 objects against 512 KiB leave about 26 bytes for each, less than one Lua table takes,
    // so the push must fail partway.
    for (int i = 0; i < 20000; ++i) env.payload += std::string(i ? "," : "") + R"({"k":"some text"})";
    env.payload += "]";
    TestSandbox sb(SandboxOptions{.memoryLimit = 512 * 1024});
    HookResult result = callHook(sb.L(), std::chrono::seconds(30), [&](lua_State* L) {
        envelopeToLua(L, env);
        return 0;
    });
    EXPECT_EQ(result.outcome, CallOutcome::outOfMemory);
    EXPECT_NE(result.message.find("not enough memory"), std::string::npos) << result.message;
}

TEST(LuaToEnvelope, PayloadJson) {
    struct Case {
        std::string_view table;
        std::string_view payload;
    };
    // Only a gapless sequence becomes a JSON array; a table with any other key becomes an object
    // with its number keys written as text, and boolean or table keys become "". Functions turn
    // into null. Numbers switch to exponents from 1e21 upwards and below 1e-6, so 1e20 is written
    // out and 0.0000001 becomes 1e-7. The last case shows that reading does not trigger __index,
    // whose error would otherwise surface.
    const Case cases[] = {
        {R"({topic = "a.b"})", "{}"},
        {R"({topic = "a.b", payload = {}})", "{}"},
        {"{payload = {1, 2}}", "[1,2]"},
        {"{payload = {1, 2, x = 3}}", R"({"1":1,"2":2,"x":3})"},
        {R"({payload = {[1] = "a", [3] = "c"}})", R"({"1":"a","3":"c"})"},
        {"{payload = {[true] = 1}}", R"({"":1})"},
        {"{payload = {[{}] = 1}}", R"({"":1})"},
        {R"({payload = {[1.5] = "a", [1e20] = "b", [-12] = "c"}})", R"({"-12":"c","1.5":"a","1e+20":"b"})"},
        {R"({payload = "x"})", R"("x")"},
        {"{payload = false}", "false"},
        {"{payload = print}", "null"},
        {"{payload = {f = print, b = {a = {}}}}", R"({"b":{"a":{}},"f":null})"},
        {R"({payload = {s = "<a href='x'>&</a>"}})", R"({"s":"\u003ca href='x'\u003e\u0026\u003c/a\u003e"})"},
        {R"({payload = "a\255b\226\128\168\1"})", R"("a\ufffdb\u2028\u0001")"},
        {"{payload = {1e21, 1e20, 0.000001, 0.0000001, 1.5e21, 0.1, -3}}",
         "[1e+21,100000000000000000000,0.000001,1e-7,1.5e+21,0.1,-3]"},
        {R"({payload = setmetatable({}, {__index = function() error("ran") end})})", "{}"},
    };
    Bridge b;
    for (const Case& c : cases) {
        Result<Envelope> env = b.envelope(c.table);
        ASSERT_TRUE(env) << c.table << ": " << env.error().message();
        EXPECT_EQ(env->payload, c.payload) << c.table;
    }
}

TEST(LuaToEnvelope, PayloadThatCannotBeEncoded) {
    Bridge b;
    // JSON has no NaN or infinity. The value is refused at the top level, under a key and inside a
    // nested array alike, and the message starts with the envelope field at fault.
    for (std::string_view table : {"{payload = 0/0}", "{payload = {a = math.huge}}", "{payload = {{-math.huge}}}"}) {
        Result<Envelope> env = b.envelope(table);
        ASSERT_FALSE(env) << table;
        EXPECT_TRUE(env.error().message().starts_with("payload: json: unsupported value: ")) << env.error().message();
    }
}

TEST(LuaToEnvelope, FieldRules) {
    Bridge b;
    struct Case {
        std::string_view table;
        std::function<void(const Envelope&)> check;
    };
    const Case cases[] = {
        {"{topic = 12}", [](const Envelope& e) { EXPECT_EQ(e.topic, "12"); }},
        {"{topic = 1.5, type = 1e20, id = {}, source = true}",
         [](const Envelope& e) {
             // Text fields accept numbers in Lua's own spelling. Tables and booleans are not
             // converted and leave the field empty instead of failing the whole envelope.
             EXPECT_EQ(e.topic, "1.5");
             EXPECT_EQ(e.type, "1e+20");
             EXPECT_EQ(e.id, "");
             EXPECT_EQ(e.source, "");
         }},
        {R"({ts = "1700000000000"})", [](const Envelope& e) { EXPECT_EQ(e.ts, 1700000000000); }},
        {"{ts = 1.9, seq = -1.9}",
         [](const Envelope& e) {
             // Fractions are cut towards zero, so -1.9 becomes -1 and not -2.
             EXPECT_EQ(e.ts, 1);
             EXPECT_EQ(e.seq, -1);
         }},
        {R"({seq = "abc", ttl = " 0x10 "})",
         [](const Envelope& e) {
             // A string counts as a number when Lua would convert it, with surrounding blanks and
             // hexadecimal allowed: " 0x10 " gives 16. Any other string gives 0.
             EXPECT_EQ(e.seq, 0);
             EXPECT_EQ(e.ttl, 16);
         }},
        {"{ts = 0/0, seq = 1e300, ttl = -math.huge}",
         [](const Envelope& e) {
             // NaN becomes 0, and values outside the 64-bit range stop at its nearest end. Casting
             // such doubles directly would be undefined behaviour in C++.
             EXPECT_EQ(e.ts, 0);
             EXPECT_EQ(e.seq, std::numeric_limits<std::int64_t>::max());
             EXPECT_EQ(e.ttl, std::numeric_limits<std::int64_t>::min());
         }},
        {"{durable = 0}", [](const Envelope& e) { EXPECT_TRUE(e.durable); }},
        {R"({durable = ""})", [](const Envelope& e) { EXPECT_TRUE(e.durable); }},
        {"{durable = false}", [](const Envelope& e) { EXPECT_FALSE(e.durable); }},
        {"{}", [](const Envelope& e) { EXPECT_FALSE(e.durable); }},
        {"{persistent_meta = {1, 2}}", [](const Envelope& e) { EXPECT_TRUE(e.persistentMeta.empty()); }},
        {R"({persistent_meta = "x"})", [](const Envelope& e) { EXPECT_TRUE(e.persistentMeta.empty()); }},
        {"{persistent_meta = {a = {1, 0/0}}}",  // kept as given; the writer refuses it later
         [](const Envelope& e) { EXPECT_EQ(e.persistentMeta.size(), 1u); }},
        {R"(setmetatable({}, {__index = {topic = "x"}}))", [](const Envelope& e) { EXPECT_EQ(e.topic, ""); }},
        {R"({routing = {shard_key = "s"}, ack = {}, replayed = true})",
         [](const Envelope& e) {
             // A script cannot set these through its table; the keys are ignored without an error.
             EXPECT_FALSE(e.routing);
             EXPECT_FALSE(e.ack);
             EXPECT_FALSE(e.replayed);
         }},
    };
    for (const Case& c : cases) {
        Result<Envelope> env = b.envelope(c.table);
        ASSERT_TRUE(env) << c.table;
        // The checks inside the lambdas do not know their case, so the trace adds the table's
        // source to their failure messages.
        SCOPED_TRACE(c.table);
        c.check(*env);
    }
}

TEST(LuaToPlain, ArraysAndObjects) {
    struct Case {
        std::string_view expr;
        std::string_view json;
    };
    // An empty table could be either kind and comes out as an object. A hole makes an object too:
    // {10, nil, 30} keeps 30 under "3", where an array would have to invent a value for position
    // 2.
    const Case cases[] = {
        {"nil", "null"},
        {"{}", "{}"},
        {"{10, 20}", "[10,20]"},
        {"{10, nil, 30, n = 1}", R"({"1":10,"3":30,"n":1})"},  // as many entries as its length, but not a sequence
        {"{10, nil, 30}", R"({"1":10,"3":30})"},
        {"{[2] = 1}", R"({"2":1})"},
        {"{{}, {{}}}", "[{},[{}]]"},
        {"(function() local s = {1}; return {a = s, b = s} end)()", R"({"a":[1],"b":[1]})"},  // shared, not a cycle
    };
    Bridge b;
    for (const Case& c : cases) EXPECT_EQ(b.json(c.expr), c.json) << c.expr;
}

TEST(LuaToPlain, CyclesDepthAndSizeAreErrors) {
    Bridge b;
    EXPECT_EQ(b.json("(function() local t = {}; t.self = t; return t end)()"), "error: table refers to itself");
    // Here the loop does not run through the outermost table: x leads to a, then b, then its first
    // element, and back to a. Comparing with the root alone would miss it.
    EXPECT_EQ(b.json("(function() local a = {b = {{}}}; a.b[1].back = a; return {x = a} end)()"),
              "error: table refers to itself");

    // Builds exactly n levels: t starts as one table and the loop wraps it n - 1 times, so n = 3
    // gives {{{}}}.
    const std::string nest = "(function(n) local t = {} for i = 2, n do t = {t} end return t end)";
    EXPECT_TRUE(b.json(nest + "(" + std::to_string(kMaxNesting) + ")").starts_with("[[[[")) << "at the limit";
    EXPECT_EQ(b.json(nest + "(" + std::to_string(kMaxNesting + 1) + ")"),
              "error: table nested more than " + std::to_string(kMaxNesting) + " levels deep");

    // Each level holds the one below twice: 2^60 copies if nothing stopped it.
    Bridge small(SandboxOptions{.memoryLimit = std::size_t{1} << 20});
    // In Lua this is only 61 small tables, well within 1 MiB. A shared table is not a cycle, so
    // the cycle check lets it pass and the size of the copy has to stop the conversion.
    EXPECT_EQ(small.json("(function() local t = {'leaf'} for i = 1, 60 do t = {t, t} end return t end)()"),
              "error: value larger than the logic's memory limit (1048576 bytes)");

    Result<Envelope> env = b.envelope("(function() local m = {}; m.m = m; return {persistent_meta = m} end)()");
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error().message(), "persistent_meta: table refers to itself");
}

// Tells the two kinds apart without going through JSON. One key outside the sequence, such as x or
// 1.5, is enough to make the table an object.
TEST(LuaTableToPlain, ObjectOrArray) {
    Bridge b;
    auto kind = [&](std::string_view expr) {
        Result<PlainValue> value = b.read(expr, luaTableToPlain);
        if (!value) return std::string("error");
        return std::string(std::holds_alternative<PlainArray>(value->value) ? "array" : "object");
    };
    EXPECT_EQ(kind("{}"), "object");
    EXPECT_EQ(kind("{1}"), "array");
    EXPECT_EQ(kind("{1, x = 1}"), "object");
    EXPECT_EQ(kind("{[1.5] = 1}"), "object");
}

std::string configDump(std::string_view yamlText) {
    Result<LogicConfig> cfg = parseLogicConfig(yamlText);
    EXPECT_TRUE(cfg) << (cfg ? "" : cfg.error().message());
    if (!cfg) return {};
    // A text that names no runtime leaves the field empty, as in the second configuration below.
    // Filling it in keeps the expected dumps complete.
    if (cfg->runtime.empty()) cfg->runtime = "lua";
    Bridge b;
    b.setGlobal("c", [&](lua_State* L) { configToLua(L, *cfg); });
    return b.dumped("c");
}

TEST(ConfigToLua, DefaultsWhenTheFileSaysLittle) {
    EXPECT_EQ(configDump("name: x\nruntime: lua\n"),
              R"({auto_start=true,description="",hook_timeout_ms=0,name="x",params={},runtime="lua",store_limit_mb=0,tick_interval_ms=0})");
    EXPECT_EQ(configDump("name: x\ndescription: d\nauto_start: false\ntick_interval_ms: 500\nhook_timeout_ms: 20\n"
                         "store_limit_mb: 3\n"),
              R"({auto_start=false,description="d",hook_timeout_ms=20,name="x",params={},runtime="lua",store_limit_mb=3,tick_interval_ms=500})");
}

TEST(ConfigToLua, ParamsByYamlValue) {
    struct Case {
        std::string_view yaml;   // one parameter, named p
        std::string_view value;  // dump() of params.p
    };
    // Top-level keys that are not settings end up in params, so p needs no wrapper. Unquoted
    // dates, nulls and maps with non-text keys become nil; inside a map only that entry is lost,
    // so a, b and c survive beside n and d. Quotes or an explicit !!str tag keep a value text.
    const Case cases[] = {
        {"p: 1", "1"},
        {"p: 18446744073709551615", "1.844674407371e+19"},
        {"p: 0x1f", "31"},
        {"p: 1.5", "1.5"},
        {"p: .inf", "inf"},
        {"p: true", "true"},
        {"p: ~", "nil"},
        {"p: text", R"("text")"},
        {"p: 2024-01-02", "nil"},
        {"p: 2024-01-02T10:00:00Z", "nil"},
        {"p: \"2024-01-02\"", R"("2024-01-02")"},
        {"p: {1: a}", "nil"},
        {"p: {a: 1, b: {c: [x, ~, 3]}, n: null, d: 2024-01-02}", R"({a=1,b={c={1="x",3=3}}})"},
        {"p: !!binary aGk=", R"("hi")"},
        {"p: !!str 12", R"("12")"},
        {"base: &b {k: v}\np: *b", R"({k="v"})"},
    };
    for (const Case& c : cases) {
        Result<LogicConfig> cfg = parseLogicConfig(c.yaml);
        ASSERT_TRUE(cfg) << c.yaml << ": " << cfg.error().message();
        Bridge b;
        b.setGlobal("c", [&](lua_State* L) { configToLua(L, *cfg); });
        EXPECT_EQ(b.dumped("c.params.p"), c.value) << c.yaml;
    }

    // This is 2^53 + 1, the first whole number a double cannot hold. It lies midway between two
    // doubles and rounds to the even one, 2^53.
    Result<LogicConfig> big = parseLogicConfig("big: 9007199254740993");
    ASSERT_TRUE(big);
    Bridge b;
    b.setGlobal("c", [&](lua_State* L) { configToLua(L, *big); });
    // Compared inside Lua because tostring keeps only 14 digits and would print both numbers
    // alike.
    b.sb.ok("r = c.params.big == 2^53");  // rounded to the nearest double
    EXPECT_EQ(b.dumped("r"), "true");
}

TEST(ConfigToLua, PushesSurviveAnOutOfMemoryInterpreter) {
    // A configuration far larger than the interpreter may hold: the push fails with a Lua
    // error of the calling code, and the C++ values built on the way are released normally.
    std::string yamlText = "p:\n";
    // The running number makes every string different, since Lua stores equal short strings once.
    // At 41 bytes or more each, 20000 of them need over 800 KB, beyond the 512 KiB limit.
    for (int i = 0; i < 20000; ++i) yamlText += "  - " + std::string(40, 'x') + std::to_string(i) + "\n";
    Result<LogicConfig> cfg = parseLogicConfig(yamlText);
    ASSERT_TRUE(cfg);
    TestSandbox sb(SandboxOptions{.memoryLimit = 512 * 1024});
    HookResult result = callHook(sb.L(), std::chrono::seconds(30), [&](lua_State* L) {
        configToLua(L, *cfg);
        lua_pushcfunction(L, noop);
        return 0;
    });
    ASSERT_FALSE(result.completed());
    EXPECT_NE(result.message.find("not enough memory"), std::string::npos) << result.message;
    // The partly built tables still count against the limit until they are collected, so a full
    // collection comes before the next script.
    lua_gc(sb.L(), LUA_GCCOLLECT, 0);
    sb.ok("x = 1");  // what the failed push built is garbage: the interpreter is usable again
}

}  // namespace
}  // namespace kl
