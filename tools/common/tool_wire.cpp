/*
 * Turns JSON text into the structs the tools work with, and builds envelopes and commands as JSON
 * text. Each reader first gets its root object through parseObject, then picks out the members it
 * needs; the first bad member ends the read with its error, and unknown members are ignored. The
 * results own copies of their strings. The encoders append to one string and insert payloads and
 * envelopes as raw JSON, so these must be valid before they get here.
 */
#include "tool_wire.hpp"

#include <chrono>

#include "common/json/json_writer.hpp"
#include "common/protocol.hpp"

namespace kl::tools {

namespace {

// A member that must be text when present; absent gives the empty text.
Result<std::string> optionalText(const JsonValue& object, std::string_view key) {
    std::optional<JsonValue> member = findMember(object, key);
    if (!member) return std::string();
    auto text = readString(*member, key);
    if (!text) return fail(text.error());
    return std::string(*text);
}

Result<JsonValue> parseObject(JsonParser& parser, std::string_view text) {
    auto root = parser.parse(text);
    if (!root) return fail(root.error());
    if (!root->isObject()) return failf("expected an object, got {}", jsonTypeName(*root));
    return *root;
}

Status readPubBody(const JsonValue& root, ClientMessage& msg) {
    std::optional<JsonValue> body = findMember(root, "body");
    // A string that contains JSON is refused too: the body must be the envelope object itself,
    // nested in the command.
    if (!body || !body->isObject()) return fail("pub without an envelope object in \"body\"");
    msg.body = std::string(body->text);
    auto topic = optionalText(*body, "topic");
    if (!topic) return fail(topic.error());
    msg.bodyTopic = std::move(*topic);
    auto id = optionalText(*body, "id");
    if (!id) return fail(id.error());
    msg.bodyId = std::move(*id);
    // Without the member the flag keeps its default, false; a member that readBool rejects fails
    // the whole message.
    if (std::optional<JsonValue> durable = findMember(*body, "durable")) {
        auto flag = readBool(*durable, "durable");
        if (!flag) return fail(flag.error());
        msg.durable = *flag;
    }
    return {};
}

}  // namespace

Result<ClientMessage> parseClientMessage(JsonParser& parser, std::string_view text) {
    auto root = parseObject(parser, text);
    if (!root) return fail(root.error());
    ClientMessage msg;
    auto cmd = optionalText(*root, "cmd");
    if (!cmd) return fail(cmd.error());
    msg.cmd = std::move(*cmd);
    if (msg.cmd == "sub" || msg.cmd == "unsub") {
        // Checked apart because optionalText turns a missing topic into an empty one, which could
        // not be told from "topic":"" afterwards.
        if (!findMember(*root, "topic")) return failf("{} without \"topic\"", msg.cmd);
        auto topic = optionalText(*root, "topic");
        if (!topic) return fail(topic.error());
        msg.topic = std::move(*topic);
        return msg;
    }
    if (msg.cmd == "pub") {
        if (Status s = readPubBody(*root, msg); !s) return fail(s.error());
        return msg;
    }
    // A message without "cmd" ends here as well, with an empty name between the quotes.
    return failf("unknown cmd \"{}\"", msg.cmd);
}

Result<std::string> envelopeTopic(JsonParser& parser, std::string_view text) {
    auto root = parseObject(parser, text);
    if (!root) return fail(root.error());
    std::optional<JsonValue> topic = findMember(*root, "topic");
    if (!topic) return fail("envelope without \"topic\"");
    auto value = readString(*topic, "topic");
    if (!value) return fail(value.error());
    return std::string(*value);
}

Result<EnvelopeHead> parseEnvelopeHead(JsonParser& parser, std::string_view text) {
    auto root = parseObject(parser, text);
    if (!root) return fail(root.error());
    EnvelopeHead head;
    // Each key is paired with the field it fills, so the loop treats the three alike: absent
    // leaves the field empty, a value of the wrong kind fails the envelope.
    const std::pair<std::string_view, std::string*> texts[] = {
        {"type", &head.type}, {"source", &head.source}, {"topic", &head.topic}};
    for (auto [key, field] : texts) {
        auto value = optionalText(*root, key);
        if (!value) return fail(value.error());
        *field = std::move(*value);
    }
    if (std::optional<JsonValue> seq = findMember(*root, "seq")) {
        auto value = readInt64(*seq, "seq");
        if (!value) return fail(value.error());
        head.seq = *value;
    }
    if (std::optional<JsonValue> payload = findMember(*root, "payload")) {
        head.payload = std::string(payload->text);
        if (payload->isObject()) {
            if (std::optional<JsonValue> index = findMember(*payload, "i")) {
                // The payload's shape is the sender's own affair, so an "i" that is no integer
                // leaves index unset rather than failing the envelope.
                if (auto value = readInt64(*index, "i")) head.index = *value;
            }
        }
    }
    return head;
}

std::string encodeEnvelope(const OutEnvelope& env) {
    std::string out;
    // Only an estimate for the keys and short fields; a longer envelope makes the string grow.
    out.reserve(160 + env.payload.size());
    out.append("{\"id\":");
    appendJsonString(out, env.id);
    out.append(",\"type\":");
    appendJsonString(out, env.type);
    out.append(",\"version\":");
    appendJsonString(out, currentProtocol);
    out.append(",\"ts\":");
    out.append(std::to_string(env.ts));
    // The omitted 0 is not lost: parseEnvelopeHead leaves seq at 0 when the member is absent.
    if (env.seq != 0) out.append(",\"seq\":").append(std::to_string(env.seq));
    out.append(",\"source\":");
    appendJsonString(out, env.source);
    out.append(",\"topic\":");
    appendJsonString(out, env.topic);
    out.append(",\"payload\":");
    // Inserted without quoting, so a payload of {"i":7} arrives as an object whose "i"
    // parseEnvelopeHead can read.
    out.append(env.payload.empty() ? std::string_view("null") : env.payload);
    if (env.ack) {
        out.append(",\"ack\":{\"for_id\":");
        appendJsonString(out, env.ack->forId);
        out.append(",\"status\":");
        appendJsonString(out, env.ack->status);
        // With forId "a1", status "ok" and no reason the member is
        // "ack":{"for_id":"a1","status":"ok"}.
        if (!env.ack->reason.empty()) {
            out.append(",\"reason\":");
            appendJsonString(out, env.ack->reason);
        }
        out.push_back('}');
    }
    out.push_back('}');
    return out;
}

std::string encodePub(std::string_view envelopeJson) {
    std::string out;
    out.reserve(20 + envelopeJson.size());
    // The envelope goes in unquoted, since parseClientMessage accepts only an object as the body.
    out.append("{\"cmd\":\"pub\",\"body\":").append(envelopeJson).push_back('}');
    return out;
}

std::string encodeTopicCommand(std::string_view cmd, std::string_view pattern) {
    std::string out("{\"cmd\":");
    appendJsonString(out, cmd);
    out.append(",\"topic\":");
    appendJsonString(out, pattern);
    out.push_back('}');
    return out;
}

// Read from the wall clock, which can be set back, so a later call may return a smaller number.
std::int64_t nowNanos() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace kl::tools
