/*
 * Checks the JSON form of envelopes, client commands and payload bodies in both directions, and
 * the headers sent on connecting. One filled envelope and its expected text serve both directions:
 * encoding must give the text, and decoding that text and encoding it again must give it back.
 * Payloads are held as raw JSON text, so they are compared as strings. Error cases mostly compare
 * whole messages, which name the path of the wrong field, such as ack.reason.
 */
#include "hub/wire.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "common/json/json_reader.hpp"
#include "common/json/json_tree.hpp"

namespace kl {
namespace {

// A failed encoding is recorded as a test failure with its message, and the empty string returned
// then makes the caller's comparison fail as well instead of reading a value that is not there.
std::string encoded(const Envelope& env) {
    auto text = encodeEnvelope(env);
    EXPECT_TRUE(text) << text.error().message();
    return text.value_or("");
}

Envelope fullEnvelope() {
    Envelope env;
    env.id = "id1";
    env.type = "data";
    env.version = "1.1";
    env.ts = 1700000000123456789;
    env.seq = -3;
    env.source = "lua.x";
    env.topic = "a.b";
    env.durable = true;
    env.ttl = 60;
    // Keys are given out of order here (z before a, b before a, and y before x further down), so
    // the expected text also proves that map keys are written sorted.
    env.persistentMeta = {{"z", PlainValue(PlainObject{{"b", PlainValue(1.0)}, {"a", PlainValue("<&>")}})},
                          {"a", PlainValue(PlainArray{PlainValue(true), PlainValue(nullptr)})}};
    // replayable is optional, so false is a value that was set and has to be written; only an
    // unset one is left out.
    env.routing = RoutingMeta{.shardKey = "k", .replayable = false};
    env.payload = R"({"n":1.5,"s":"x"})";
    env.ack = AckMeta{.forId = "f", .status = "ok", .reason = "cid-7"};
    env.explorerMeta = {{"y", "2"}, {"x", "1"}};
    env.replayed = true;
    env.replayMeta = ReplayMeta{.replayId = "r", .originalTs = 5};
    return env;
}

const char* const fullEnvelopeText =
    R"({"id":"id1","type":"data","version":"1.1","ts":1700000000123456789,"seq":-3,"source":"lua.x","topic":"a.b",)"
    R"("durable":true,"ttl":60,"persistent_meta":{"a":[true,null],"z":{"a":"\u003c\u0026\u003e","b":1}},)"
    R"("routing":{"shard_key":"k","replayable":false},"payload":{"n":1.5,"s":"x"},)"
    R"("ack":{"for_id":"f","status":"ok","reason":"cid-7"},"explorer_meta":{"x":"1","y":"2"},"replayed":true,)"
    R"("replay_meta":{"replay_id":"r","original_ts":5}})";

TEST(WireEncode, WritesEveryFieldInWireOrder) { EXPECT_EQ(encoded(fullEnvelope()), fullEnvelopeText); }

TEST(WireEncode, LeavesOutEmptyOptionalFields) {
    // These seven fields are written even when empty, and an empty payload becomes null so that
    // the text stays valid JSON.
    EXPECT_EQ(encoded(Envelope{}), R"({"id":"","type":"","version":"","ts":0,"source":"","topic":"","payload":null})");

    Envelope env;
    // Present but empty parts differ: routing shrinks to {} because both its members can be left
    // out, while ack and replay_meta still write their members, except for the empty reason.
    env.routing = RoutingMeta{};
    env.ack = AckMeta{};
    env.replayMeta = ReplayMeta{};
    // The payload is raw JSON but is not copied blindly: encoding drops the blanks between tokens
    // and escapes the angle bracket inside the string.
    env.payload = " [ 1 , \"<\" ] ";
    EXPECT_EQ(encoded(env),
              R"({"id":"","type":"","version":"","ts":0,"source":"","topic":"","routing":{},"payload":[1,"\u003c"],)"
              R"("ack":{"for_id":"","status":""},"replay_meta":{"replay_id":"","original_ts":0}})");

    env = Envelope{};
    env.routing = RoutingMeta{.shardKey = "", .replayable = true};
    EXPECT_NE(encoded(env).find(R"("routing":{"replayable":true})"), std::string::npos);
}

TEST(WireEncode, ClientCommandsAndPayloads) {
    auto sub = encodeClientCmd(ClientCmd{.cmd = "sub", .topic = "a.*.>"});
    EXPECT_EQ(sub.value_or(""), R"({"cmd":"sub","topic":"a.*.\u003e"})");

    auto body = std::make_shared<Envelope>();
    body->topic = "t";
    body->payload = "{}";
    // The command's own topic is empty and therefore left out; the topic in the output belongs to
    // the body, which is written as a full envelope.
    auto pub = encodeClientCmd(ClientCmd{.cmd = "pub", .topic = {}, .body = body});
    EXPECT_EQ(pub.value_or(""),
              R"({"cmd":"pub","body":{"id":"","type":"","version":"","ts":0,"source":"","topic":"t","payload":{}}})");

    // data is written as null when there is none, whereas deleted appears only when true.
    EXPECT_EQ(encodeChangesPayload({}).value_or(""), R"({"data":null})");
    EXPECT_EQ(encodeChangesPayload({.deleted = true, .data = "[1, 2]"}).value_or(""), R"({"deleted":true,"data":[1,2]})");
    EXPECT_EQ(encodeNotificationPayload({.level = "info", .title = "T"}).value_or(""), R"({"level":"info","title":"T"})");
    // level and title are written even when empty, body and link only when they hold text.
    EXPECT_EQ(encodeNotificationPayload({.level = "", .title = "", .body = "b", .link = "l"}).value_or(""),
              R"({"level":"","title":"","body":"b","link":"l"})");
}

TEST(WireEncode, FailsWithoutWritingOnValuesJsonCannotHold) {
    // JSON has no form for NaN, and the lone brace below is an unfinished payload, so one case
    // fails in a metadata value and the other in the raw text.
    auto nan = std::make_shared<Envelope>();
    nan->persistentMeta = {{"x", PlainValue(std::nan(""))}};
    auto badPayload = std::make_shared<Envelope>();
    badPayload->payload = "{";
    for (const EnvelopePtr& env : {EnvelopePtr(nan), EnvelopePtr(badPayload)}) {
        // The buffer starts with text in it, so the check shows that a failed append keeps what
        // was there and leaves no half-written command behind.
        std::string out = "[";
        EXPECT_FALSE(appendClientCmd(out, ClientCmd{.cmd = "pub", .topic = {}, .body = env}));
        EXPECT_EQ(out, "[");
        EXPECT_FALSE(encodeEnvelope(*env));
    }
}

TEST(WireDecode, ReadsBackWhatItWrites) {
    auto env = decodeEnvelope(fullEnvelopeText);
    ASSERT_TRUE(env) << env.error().message();
    // Field order is fixed and map keys are sorted, so comparing the two texts covers all the
    // fields written there at once.
    EXPECT_EQ(encoded(*env), fullEnvelopeText);
    EXPECT_EQ(env->routing->replayable, std::optional<bool>(false));
    EXPECT_EQ(env->ack->reason, "cid-7");
}

TEST(WireDecode, KeepsThePayloadAsReceived) {
    const struct {
        std::string_view text;
        const char* payload;
    } cases[] = {
        {R"({"topic":"a","payload": { "b" : [1, 2.50] } })", R"({ "b" : [1, 2.50] })"},
        {R"({"payload":"x\u00e9"})", R"("x\u00e9")"},
        {R"({"payload":null})", "null"},
        {R"({"topic":"a"})", ""},
        {R"({"payload":123456789012345678901234567890})", "123456789012345678901234567890"},
    };
    for (const auto& c : cases) {
        auto env = decodeEnvelope(c.text);
        ASSERT_TRUE(env) << c.text << ": " << env.error().message();
        EXPECT_EQ(env->payload, c.payload) << c.text;
    }
}

// The parsed payload is the one kept, also when a member differing in letter case lost to it.
TEST(WireDecode, ParsesThePayloadItKeeps) {
    JsonParser parser;
    for (std::string_view text : {R"({"payload":1,"PAYLOAD":2})", R"({"Payload":2,"payload":1})"}) {
        Envelope env;
        ASSERT_TRUE(decodeEnvelopeWithParsedPayload(text, parser, env)) << text;
        EXPECT_EQ(env.payload, "1") << text;
        ASSERT_TRUE(env.parsedPayload) << text;
        // The root node of the parsed payload must agree with the kept text: 1 in both rounds,
        // whether the exact key comes first or last.
        EXPECT_EQ(env.parsedPayload->nodes().at(0).number, 1) << text;
    }
}

// An exact key wins in either order, so both mixed cases give "exact". Typ is no case variant of
// type, and it is skipped like the unknown key with its nested value.
TEST(WireDecode, MatchesKeysExactlyFirstThenIgnoringCase) {
    const struct {
        std::string_view text;
        const char* type;
    } cases[] = {
        {R"({"TYPE":"x"})", "x"},
        {R"({"Type":"folded","type":"exact"})", "exact"},
        {R"({"type":"exact","tYPE":"folded"})", "exact"},
        {R"({"type":"a","unknown":{"deep":[1]},"Typ":"b"})", "a"},
    };
    for (const auto& c : cases) {
        auto env = decodeEnvelope(c.text);
        ASSERT_TRUE(env) << c.text;
        EXPECT_EQ(env->type, c.type) << c.text;
    }
    // Ignoring case also applies to the members of nested objects.
    auto nested = decodeEnvelope(R"({"ACK":{"Reason":"cid"},"Routing":{"REPLAYABLE":true}})");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->ack->reason, "cid");
    EXPECT_EQ(nested->routing->replayable, std::optional<bool>(true));
}

// A null object stays absent rather than becoming present and empty, but a null value inside
// explorer_meta keeps its key, with an empty string.
TEST(WireDecode, NullLeavesAFieldUnset) {
    auto env = decodeEnvelope(
        R"({"id":null,"ts":null,"durable":null,"routing":null,"ack":null,"persistent_meta":null,"explorer_meta":{"a":null}})");
    ASSERT_TRUE(env) << env.error().message();
    EXPECT_EQ(env->ts, 0);
    EXPECT_FALSE(env->routing);
    EXPECT_FALSE(env->ack);
    EXPECT_EQ(env->explorerMeta.at("a"), "");
}

// Integers are judged by their spelling, so 1e3 is refused although its value is whole, and
// 99999999999999999999 does not fit in 64 bits. A key that loses to an exact one still has its
// type checked: "ts":1 together with "TS":"1" fails. Messages use the field's own spelling, ts,
// even when the text said TS.
TEST(WireDecode, RejectsAWrongTypeAnywhere) {
    const struct {
        std::string_view text;
        const char* error;
    } cases[] = {
        {R"({"ts":1.5})", "ts: expected an integer, got number 1.5"},
        {R"({"ts":1e3})", "ts: expected an integer, got number 1e3"},
        {R"({"ts":"1"})", "ts: expected an integer, got string"},
        {R"({"ts":99999999999999999999})", "ts: integer 99999999999999999999 is out of range"},
        {R"({"TS":"1"})", "ts: expected an integer, got string"},
        {R"({"ts":1,"TS":"1"})", "ts: expected an integer, got string"},
        {R"({"durable":1})", "durable: expected a boolean, got number"},
        {R"({"replayed":"true"})", "replayed: expected a boolean, got string"},
        {R"({"id":5})", "id: expected a string, got number"},
        {R"({"seq":[]})", "seq: expected an integer, got array"},
        {R"({"persistent_meta":[1]})", "persistent_meta: expected an object, got array"},
        {R"({"routing":{"replayable":0}})", "routing.replayable: expected a boolean, got number"},
        {R"({"routing":"x"})", "routing: expected an object, got string"},
        {R"({"ack":{"reason":1}})", "ack.reason: expected a string, got number"},
        {R"({"explorer_meta":{"k":1}})", "explorer_meta.k: expected a string, got number"},
        {R"({"replay_meta":{"original_ts":0.5}})", "replay_meta.original_ts: expected an integer, got number 0.5"},
        {R"([])", "expected an object, got array"},
        {R"(null)", "expected an object, got null"},
    };
    for (const auto& c : cases) {
        auto env = decodeEnvelope(c.text);
        ASSERT_FALSE(env) << c.text;
        EXPECT_EQ(env.error().message(), c.error);
    }
    // Text that is not JSON has no field to name, so the message gets a fixed prefix instead:
    // empty input, an unclosed object, a trailing comma and a byte that is not valid UTF-8.
    for (std::string_view invalid : {"", "{", R"({"ts":1,})", "{\"id\":\"\xff\"}"}) {
        auto env = decodeEnvelope(invalid);
        ASSERT_FALSE(env) << invalid;
        EXPECT_EQ(env.error().message().rfind("invalid JSON: ", 0), 0u);
    }
}

// A wrong field does not end the decoding: ts fails first, yet type after it is still filled in. A
// failed status can therefore come with a partly filled envelope.
TEST(WireDecode, FillsWhatItCouldReadWhenAFieldIsWrong) {
    JsonParser parser;
    Envelope env;
    Status status = decodeEnvelopeInto(R"({"ts":"soon","type":"control.ack"})", parser, env);
    EXPECT_FALSE(status);
    EXPECT_EQ(env.type, "control.ack");
}

TEST(WireDecode, ClientCommandsAndPayloads) {
    JsonParser parser;
    auto cmd = decodeClientCmd(R"({"cmd":"pub","body":{"topic":"a.b","payload":[1]}})", parser);
    ASSERT_TRUE(cmd) << cmd.error().message();
    EXPECT_EQ(cmd->cmd, "pub");
    ASSERT_TRUE(cmd->body);
    EXPECT_EQ(cmd->body->topic, "a.b");
    EXPECT_EQ(cmd->body->payload, "[1]");
    // Errors inside the nested envelope get the prefix "body.", so the path starts at the command.
    auto bad = decodeClientCmd(R"({"cmd":"pub","body":{"ts":"x"}})", parser);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "body.ts: expected an integer, got string");

    auto changes = decodeChangesPayload(R"({"deleted":true,"data":{"k":1}})");
    ASSERT_TRUE(changes);
    EXPECT_TRUE(changes->deleted);
    EXPECT_EQ(changes->data, R"({"k":1})");
    EXPECT_FALSE(decodeChangesPayload(R"({"deleted":"yes"})"));

    auto note = decodeNotificationPayload(R"({"level":"warn","title":"t","link":"l"})");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->level, "warn");
    EXPECT_EQ(note->link, "l");
    EXPECT_FALSE(decodeNotificationPayload(R"({"title":1})"));
}

// The protocol version goes out only together with a service name. The key and the cid each
// control just their own header, and an empty value leaves the header out rather than sending it
// blank.
TEST(WireHeaders, CarryOnlyWhatIsGiven) {
    const struct {
        std::string_view key, name, cid;
        HeaderSet headers;
    } cases[] = {
        {"", "", "", {}},
        {"", "lua", "", {{"X-Service-Name", "lua"}, {"X-Protocol-Version", "1.1"}}},
        {"k", "", "", {{"Authorization", "Bearer k"}}},
        {"", "", "c1", {{"X-Service-Cid", "c1"}}},
        {"k",
         "lua",
         "c1",
         {{"Authorization", "Bearer k"}, {"X-Service-Name", "lua"}, {"X-Protocol-Version", "1.1"}, {"X-Service-Cid", "c1"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(connectHeaders(c.key, c.name, c.cid), c.headers) << c.name << c.cid;
    EXPECT_EQ(apiKeyHeader(""), HeaderSet{});
}

}  // namespace
}  // namespace kl
