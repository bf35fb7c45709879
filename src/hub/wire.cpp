#include "hub/wire.hpp"

#include "common/json_tree.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "common/protocol.hpp"

namespace kl {

// ---- writing ----

namespace {

void writeRouting(JsonWriter& w, const RoutingMeta& routing) {
    w.beginObject();
    if (!routing.shardKey.empty()) {
        w.key("shard_key");
        w.string(routing.shardKey);
    }
    if (routing.replayable) {
        w.key("replayable");
        w.boolean(*routing.replayable);
    }
    w.endObject();
}

void writeAck(JsonWriter& w, const AckMeta& ack) {
    w.beginObject();
    w.key("for_id");
    w.string(ack.forId);
    w.key("status");
    w.string(ack.status);
    if (!ack.reason.empty()) {
        w.key("reason");
        w.string(ack.reason);
    }
    w.endObject();
}

void writeReplay(JsonWriter& w, const ReplayMeta& replay) {
    w.beginObject();
    w.key("replay_id");
    w.string(replay.replayId);
    w.key("original_ts");
    w.integer(replay.originalTs);
    w.endObject();
}

template <class Write>
Result<std::string> encodeWith(Write write) {
    std::string out;
    JsonWriter writer(out);
    write(writer);
    if (!writer.ok()) return std::unexpected(writer.status().error());
    return out;
}

}  // namespace

void writeEnvelope(JsonWriter& w, const Envelope& env) {
    w.beginObject();
    w.key("id");
    w.string(env.id);
    w.key("type");
    w.string(env.type);
    w.key("version");
    w.string(env.version);
    w.key("ts");
    w.integer(env.ts);
    if (env.seq != 0) {
        w.key("seq");
        w.integer(env.seq);
    }
    w.key("source");
    w.string(env.source);
    w.key("topic");
    w.string(env.topic);
    if (env.durable) {
        w.key("durable");
        w.boolean(true);
    }
    if (env.ttl != 0) {
        w.key("ttl");
        w.integer(env.ttl);
    }
    if (!env.persistentMeta.empty()) {
        w.key("persistent_meta");
        writePlain(w, PlainValue(env.persistentMeta));
    }
    if (env.routing) {
        w.key("routing");
        writeRouting(w, *env.routing);
    }
    w.key("payload");
    w.raw(env.payload);
    if (env.ack) {
        w.key("ack");
        writeAck(w, *env.ack);
    }
    if (!env.explorerMeta.empty()) {
        w.key("explorer_meta");
        writeStringMap(w, env.explorerMeta);
    }
    if (env.replayed) {
        w.key("replayed");
        w.boolean(true);
    }
    if (env.replayMeta) {
        w.key("replay_meta");
        writeReplay(w, *env.replayMeta);
    }
    w.endObject();
}

void writeClientCmd(JsonWriter& w, const ClientCmd& cmd) {
    w.beginObject();
    w.key("cmd");
    w.string(cmd.cmd);
    if (!cmd.topic.empty()) {
        w.key("topic");
        w.string(cmd.topic);
    }
    if (cmd.body) {
        w.key("body");
        writeEnvelope(w, *cmd.body);
    }
    w.endObject();
}

Status appendClientCmd(std::string& out, const ClientCmd& cmd) {
    const std::size_t start = out.size();
    JsonWriter writer(out);
    writeClientCmd(writer, cmd);
    if (!writer.ok()) {
        out.resize(start);
        return writer.status();
    }
    return {};
}

Result<std::string> encodeEnvelope(const Envelope& env) {
    return encodeWith([&](JsonWriter& w) { writeEnvelope(w, env); });
}

Result<std::string> encodeClientCmd(const ClientCmd& cmd) {
    return encodeWith([&](JsonWriter& w) { writeClientCmd(w, cmd); });
}

Result<PubFrame> encodePubFrame(const Envelope& env) {
    PubFrame frame;
    JsonWriter w(frame.text);
    w.beginObject();
    w.key("cmd");
    w.string("pub");
    w.key("body");
    const std::size_t start = frame.text.size();
    writeEnvelope(w, env);
    frame.envelopeBytes = frame.text.size() - start;
    w.endObject();
    if (!w.ok()) return std::unexpected(w.status().error());
    return frame;
}

Result<std::string> encodeChangesPayload(const ChangesPayload& payload) {
    return encodeWith([&](JsonWriter& w) {
        w.beginObject();
        if (payload.deleted) {
            w.key("deleted");
            w.boolean(true);
        }
        w.key("data");
        w.raw(payload.data);
        w.endObject();
    });
}

Result<std::string> encodeNotificationPayload(const NotificationPayload& payload) {
    return encodeWith([&](JsonWriter& w) {
        w.beginObject();
        w.key("level");
        w.string(payload.level);
        w.key("title");
        w.string(payload.title);
        if (!payload.body.empty()) {
            w.key("body");
            w.string(payload.body);
        }
        if (!payload.link.empty()) {
            w.key("link");
            w.string(payload.link);
        }
        w.endObject();
    });
}

// ---- reading ----

namespace {

// Key paths name a field in error messages ("routing.replayable"); they are only built for an
// error, since decoding is on the path of every message from the hub.
std::string path(std::string_view where, std::string_view key) {
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

template <class T>
Status failAt(std::string_view where, const Result<T>& result) {
    if (where.empty()) return std::unexpected(result.error());
    return failf("{}.{}", where, result.error().message());
}

// Each reader leaves its target untouched for a JSON null, as if the key were absent.

Status readText(const JsonValue& v, std::string_view where, std::string_view key, std::string& out) {
    if (v.isNull()) return {};
    auto s = readString(v, key);
    if (!s) return failAt(where, s);
    out.assign(*s);
    return {};
}

Status readInteger(const JsonValue& v, std::string_view where, std::string_view key, std::int64_t& out) {
    if (v.isNull()) return {};
    auto n = readInt64(v, key);
    if (!n) return failAt(where, n);
    out = *n;
    return {};
}

Status readFlag(const JsonValue& v, std::string_view where, std::string_view key, bool& out) {
    if (v.isNull()) return {};
    auto b = readBool(v, key);
    if (!b) return failAt(where, b);
    out = *b;
    return {};
}

Status readOptionalFlag(const JsonValue& v, std::string_view where, std::string_view key, std::optional<bool>& out) {
    if (v.isNull()) return {};
    auto b = readBool(v, key);
    if (!b) return failAt(where, b);
    out = *b;
    return {};
}

// A raw value is kept as its text; a null stays "null", unlike a missing key.
void readRaw(const JsonValue& v, std::string& out) { out.assign(v.text); }

// Reads the members of an object-typed field; a null leaves `out` absent.
template <class Record, class Visit>
Status readRecord(const JsonValue& v, std::string_view where, std::string_view key,
                  std::span<const std::string_view> keys, std::optional<Record>& out, Visit visit) {
    if (v.isNull()) return {};
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    if (!out) out.emplace();
    const std::string inner = path(where, key);
    return readFields(*object, keys, *out,
                      [&](Record& r, std::size_t field, const JsonValue& m) { return visit(r, inner, field, m); });
}

Status readRouting(const JsonValue& v, std::string_view where, std::optional<RoutingMeta>& out) {
    static constexpr std::string_view keys[] = {"shard_key", "replayable"};
    return readRecord(v, where, "routing", keys, out,
                      [](RoutingMeta& r, std::string_view at, std::size_t field, const JsonValue& m) {
                          if (field == 0) return readText(m, at, keys[0], r.shardKey);
                          return readOptionalFlag(m, at, keys[1], r.replayable);
                      });
}

Status readAck(const JsonValue& v, std::string_view where, std::optional<AckMeta>& out) {
    static constexpr std::string_view keys[] = {"for_id", "status", "reason"};
    return readRecord(v, where, "ack", keys, out,
                      [](AckMeta& a, std::string_view at, std::size_t field, const JsonValue& m) {
                          std::string* targets[] = {&a.forId, &a.status, &a.reason};
                          return readText(m, at, keys[field], *targets[field]);
                      });
}

Status readReplay(const JsonValue& v, std::string_view where, std::optional<ReplayMeta>& out) {
    static constexpr std::string_view keys[] = {"replay_id", "original_ts"};
    return readRecord(v, where, "replay_meta", keys, out,
                      [](ReplayMeta& r, std::string_view at, std::size_t field, const JsonValue& m) {
                          if (field == 0) return readText(m, at, keys[0], r.replayId);
                          return readInteger(m, at, keys[1], r.originalTs);
                      });
}

Status readPlainObject(const JsonValue& v, std::string_view where, std::string_view key, PlainObject& out) {
    if (v.isNull()) return {};
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    out = std::get<PlainObject>(plainFromJson(*object).value);
    return {};
}

Status readTextMap(const JsonValue& v, std::string_view where, std::string_view key,
                   std::map<std::string, std::string>& out) {
    if (v.isNull()) return {};
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    const std::string inner = path(where, key);
    Status first;
    for (const JsonMember member : JsonMembers(*object)) {
        std::string value;
        Status s = readText(member.value, inner, member.key, value);
        if (!s && first) first = std::move(s);
        out.insert_or_assign(std::string(member.key), std::move(value));
    }
    return first;
}

// `payload`, when given, is left holding the payload's value.
Status readEnvelopeFields(const JsonValue& object, std::string_view where, Envelope& out,
                          std::optional<JsonValue>* payload = nullptr) {
    static constexpr std::string_view keys[] = {
        "id",   "type",            "version", "ts",      "seq", "source",        "topic",    "durable",
        "ttl",  "persistent_meta", "routing", "payload", "ack", "explorer_meta", "replayed", "replay_meta",
    };
    return readFields(object, keys, out, [&](Envelope& e, std::size_t field, const JsonValue& v) -> Status {
        const std::string_view key = keys[field];
        switch (field) {
            case 0: return readText(v, where, key, e.id);
            case 1: return readText(v, where, key, e.type);
            case 2: return readText(v, where, key, e.version);
            case 3: return readInteger(v, where, key, e.ts);
            case 4: return readInteger(v, where, key, e.seq);
            case 5: return readText(v, where, key, e.source);
            case 6: return readText(v, where, key, e.topic);
            case 7: return readFlag(v, where, key, e.durable);
            case 8: return readInteger(v, where, key, e.ttl);
            case 9: return readPlainObject(v, where, key, e.persistentMeta);
            case 10: return readRouting(v, where, e.routing);
            case 11:
                readRaw(v, e.payload);
                if (payload != nullptr) *payload = v;
                return {};
            case 12: return readAck(v, where, e.ack);
            case 13: return readTextMap(v, where, key, e.explorerMeta);
            case 14: return readFlag(v, where, key, e.replayed);
            default: return readReplay(v, where, e.replayMeta);
        }
    });
}

Result<JsonValue> parseObject(std::string_view text, JsonParser& parser) {
    auto doc = parser.parse(text);
    if (!doc) return doc;
    if (!doc->isObject()) return failf("expected an object, got {}", jsonTypeName(*doc));
    return doc;
}

JsonParser& threadParser() {
    thread_local JsonParser parser;
    return parser;
}

}  // namespace

Status decodeEnvelopeInto(std::string_view text, JsonParser& parser, Envelope& out) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    return readEnvelopeFields(*object, "", out);
}

Status decodeEnvelopeWithParsedPayload(std::string_view text, JsonParser& parser, Envelope& out) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    std::optional<JsonValue> payload;
    if (Status s = readEnvelopeFields(*object, "", out, &payload); !s) return s;
    if (payload) out.parsedPayload = JsonTree::build(*payload);
    return {};
}

Result<Envelope> decodeEnvelope(std::string_view text, JsonParser& parser) {
    Envelope env;
    if (Status s = decodeEnvelopeInto(text, parser, env); !s) return std::unexpected(s.error());
    return env;
}

Result<Envelope> decodeEnvelope(std::string_view text) { return decodeEnvelope(text, threadParser()); }

Result<ClientCmd> decodeClientCmd(std::string_view text, JsonParser& parser) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    static constexpr std::string_view keys[] = {"cmd", "topic", "body"};
    ClientCmd cmd;
    Status s = readFields(*object, keys, cmd, [](ClientCmd& c, std::size_t field, const JsonValue& v) -> Status {
        if (field == 0) return readText(v, "", "cmd", c.cmd);
        if (field == 1) return readText(v, "", "topic", c.topic);
        if (v.isNull()) return {};
        auto body = readObject(v, "body");
        if (!body) return std::unexpected(body.error());
        auto env = std::make_shared<Envelope>();
        Status read = readEnvelopeFields(*body, "body", *env);
        c.body = std::move(env);
        return read;
    });
    if (!s) return std::unexpected(s.error());
    return cmd;
}

Result<ChangesPayload> decodeChangesPayload(std::string_view text) {
    auto object = parseObject(text, threadParser());
    if (!object) return std::unexpected(object.error());
    static constexpr std::string_view keys[] = {"deleted", "data"};
    ChangesPayload payload;
    Status s = readFields(*object, keys, payload, [](ChangesPayload& p, std::size_t field, const JsonValue& v) -> Status {
        if (field == 0) return readFlag(v, "", "deleted", p.deleted);
        readRaw(v, p.data);
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return payload;
}

Result<NotificationPayload> decodeNotificationPayload(std::string_view text) {
    auto object = parseObject(text, threadParser());
    if (!object) return std::unexpected(object.error());
    static constexpr std::string_view keys[] = {"level", "title", "body", "link"};
    NotificationPayload payload;
    Status s = readFields(*object, keys, payload, [](NotificationPayload& p, std::size_t field, const JsonValue& v) {
        std::string* targets[] = {&p.level, &p.title, &p.body, &p.link};
        return readText(v, "", keys[field], *targets[field]);
    });
    if (!s) return std::unexpected(s.error());
    return payload;
}

// ---- opening headers ----

HeaderSet apiKeyHeader(std::string_view key) {
    if (key.empty()) return {};
    return {{"Authorization", "Bearer " + std::string(key)}};
}

HeaderSet connectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid) {
    HeaderSet headers = apiKeyHeader(apiKey);
    if (!name.empty()) {
        headers.emplace_back("X-Service-Name", std::string(name));
        headers.emplace_back("X-Protocol-Version", std::string(currentProtocol));
    }
    if (!cid.empty()) headers.emplace_back("X-Service-Cid", std::string(cid));
    return headers;
}

}  // namespace kl
