/*
 * Turns the hub's records into JSON text and back, and builds the headers sent when a connection
 * is opened. Writing expands a record's field table into one call per field, while reading uses
 * the position of a matched name in that table to pick the reader for the member. Nested records
 * go through the same two routines, so both directions are recursive. Write errors gather in the
 * JsonWriter and are checked once at the end; read errors come back as a Status whose message
 * carries the key path.
 */
#include "hub/wire.hpp"

#include <array>
#include <tuple>

#include "common/json/json_reader.hpp"
#include "common/json/json_tree.hpp"
#include "common/json/json_writer.hpp"
#include "common/protocol.hpp"

namespace kl {

namespace {

// ---- the records ----
//
// Each record is described once, by a table of its fields in the order they are written: the
// member, its JSON name and whether it is left out when empty. The encoder and the decoder both
// work from these tables alone.

enum class Omit {
    // The key is written whatever the value is, so an absent optional or a null pointer shows up
    // as null.
    never,
    whenEmpty,  // the empty text, zero, false, an empty map, or absent
};

// Record and Member are deduced from the member pointer, so a table row only needs the name, the
// pointer and, if wanted, the omit rule.
template <class Record, class Member>
struct Field {
    std::string_view name;
    Member Record::*member;
    Omit omit = Omit::never;
};

// Raw JSON text, kept exactly as received: always written, the empty text as null; read as the
// text of whatever value is there (a null stays "null").
template <class Record>
struct RawField {
    std::string_view name;
    std::string Record::*member;
};

// Left undefined on purpose: a type without its own specialization has no fields, which is what
// makes WireRecord false for it.
template <class Record>
struct Wire;

template <class Record>
concept WireRecord = requires { Wire<Record>::fields; };

template <>
struct Wire<RoutingMeta> {
    static constexpr auto fields = std::tuple{
        Field{"shard_key", &RoutingMeta::shardKey, Omit::whenEmpty},
        Field{"replayable", &RoutingMeta::replayable, Omit::whenEmpty},  // absent only: false is written
    };
};

template <>
struct Wire<ReplayMeta> {
    static constexpr auto fields = std::tuple{
        Field{"replay_id", &ReplayMeta::replayId},
        Field{"original_ts", &ReplayMeta::originalTs},
    };
};

template <>
struct Wire<AckMeta> {
    static constexpr auto fields = std::tuple{
        Field{"for_id", &AckMeta::forId},
        Field{"status", &AckMeta::status},
        Field{"reason", &AckMeta::reason, Omit::whenEmpty},
    };
};

// Only id, type, version, ts, source, topic and payload appear on every envelope; the other rows
// vanish when empty. A new row serves both directions, provided isEmpty, writeValue and readValue
// have overloads for the member's type.
template <>
struct Wire<Envelope> {
    static constexpr auto fields = std::tuple{
        Field{"id", &Envelope::id},
        Field{"type", &Envelope::type},
        Field{"version", &Envelope::version},
        Field{"ts", &Envelope::ts},
        Field{"seq", &Envelope::seq, Omit::whenEmpty},
        Field{"source", &Envelope::source},
        Field{"topic", &Envelope::topic},
        Field{"durable", &Envelope::durable, Omit::whenEmpty},
        Field{"ttl", &Envelope::ttl, Omit::whenEmpty},
        Field{"persistent_meta", &Envelope::persistentMeta, Omit::whenEmpty},
        Field{"routing", &Envelope::routing, Omit::whenEmpty},
        RawField{"payload", &Envelope::payload},
        Field{"ack", &Envelope::ack, Omit::whenEmpty},
        Field{"explorer_meta", &Envelope::explorerMeta, Omit::whenEmpty},
        Field{"replayed", &Envelope::replayed, Omit::whenEmpty},
        Field{"replay_meta", &Envelope::replayMeta, Omit::whenEmpty},
    };
};

template <>
struct Wire<ClientCmd> {
    static constexpr auto fields = std::tuple{
        Field{"cmd", &ClientCmd::cmd},
        Field{"topic", &ClientCmd::topic, Omit::whenEmpty},
        Field{"body", &ClientCmd::body, Omit::whenEmpty},
    };
};

template <>
struct Wire<ChangesPayload> {
    static constexpr auto fields = std::tuple{
        Field{"deleted", &ChangesPayload::deleted, Omit::whenEmpty},
        RawField{"data", &ChangesPayload::data},
    };
};

template <>
struct Wire<NotificationPayload> {
    static constexpr auto fields = std::tuple{
        Field{"level", &NotificationPayload::level},
        Field{"title", &NotificationPayload::title},
        Field{"body", &NotificationPayload::body, Omit::whenEmpty},
        Field{"link", &NotificationPayload::link, Omit::whenEmpty},
    };
};

using TextMap = std::map<std::string, std::string>;

// ---- writing ----

bool isEmpty(const std::string& value) { return value.empty(); }
// A whenEmpty number of 0 is dropped, so a reader cannot tell it from a missing one.
bool isEmpty(std::int64_t value) { return value == 0; }
bool isEmpty(bool value) { return !value; }
bool isEmpty(const PlainObject& value) { return value.empty(); }
bool isEmpty(const TextMap& value) { return value.empty(); }
bool isEmpty(const EnvelopePtr& value) { return !value; }
// Only absence counts as empty here. An optional holding false is still present, which is how
// "replayable": false reaches the wire while a plain false bool under whenEmpty does not.
template <class T>
bool isEmpty(const std::optional<T>& value) {
    return !value;
}

// Declared ahead because the recursion runs in a circle: a record writes its fields, a field
// writes its value, and a value may be another record.
template <WireRecord Record>
void writeRecord(JsonWriter& w, const Record& record);

void writeValue(JsonWriter& w, const std::string& value) { w.string(value); }
void writeValue(JsonWriter& w, std::int64_t value) { w.integer(value); }
void writeValue(JsonWriter& w, bool value) { w.boolean(value); }
void writeValue(JsonWriter& w, const PlainObject& value) { writePlain(w, PlainValue(value)); }
void writeValue(JsonWriter& w, const TextMap& value) { writeStringMap(w, value); }
// The null branch is reached only for fields marked never; under whenEmpty, writeField has already
// returned for an absent value.
void writeValue(JsonWriter& w, const std::optional<bool>& value) {
    if (value) return w.boolean(*value);
    w.null();
}
template <WireRecord Record>
void writeValue(JsonWriter& w, const std::optional<Record>& value) {
    if (value) return writeRecord(w, *value);
    w.null();
}
// The envelope behind the pointer is written in full as a nested object, using the same table as a
// top-level one.
void writeValue(JsonWriter& w, const EnvelopePtr& value) {
    if (value) return writeRecord(w, *value);
    w.null();
}

template <class Record, class Member>
void writeField(JsonWriter& w, const Record& record, const Field<Record, Member>& field) {
    const Member& value = record.*field.member;
    // This must come before the key, since a key already written would need a value after it. The
    // omit rule is checked at run time, so isEmpty has to compile even for members marked never.
    if (field.omit == Omit::whenEmpty && isEmpty(value)) return;
    w.key(field.name);
    writeValue(w, value);
}

template <class Record>
void writeField(JsonWriter& w, const Record& record, const RawField<Record>& field) {
    w.key(field.name);
    w.raw(record.*field.member);
}

template <WireRecord Record>
void writeRecord(JsonWriter& w, const Record& record) {
    w.beginObject();
    // The comma fold runs strictly left to right, so the table order is the output order. An
    // AckMeta with an empty reason comes out with just for_id and status.
    std::apply([&](const auto&... field) { (writeField(w, record, field), ...); }, Wire<Record>::fields);
    w.endObject();
}

// The write callback has no error result of its own; the writer remembers a failure, and the
// partly built text is then dropped in favour of the error.
template <class Write>
Result<std::string> encodeWith(Write write) {
    std::string out;
    JsonWriter writer(out);
    write(writer);
    if (!writer.ok()) return std::unexpected(writer.status().error());
    return out;
}

template <WireRecord Record>
Result<std::string> encodeRecord(const Record& record) {
    return encodeWith([&](JsonWriter& w) { writeRecord(w, record); });
}

// ---- reading ----

// Key paths name a field in error messages ("routing.replayable"); they are only built for an
// error or a nested record, since decoding is on the path of every message from the hub.
std::string path(std::string_view where, std::string_view key) {
    // At the top level the key stands alone: "" and "routing" give "routing", then "routing" and
    // "shard_key" give "routing.shard_key".
    return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

// Only the enclosing path is added here, because the reader that failed was already given the key.
// At the top level the original error passes through unchanged.
template <class T>
Status failAt(std::string_view where, const Result<T>& result) {
    if (where.empty()) return std::unexpected(result.error());
    return failf("{}.{}", where, result.error().message());
}

// A JSON null leaves a field as it was, as if the key were absent (Field readers are not called
// for one); the values of a text map are read with readText, which does the same.

Status readText(const JsonValue& v, std::string_view where, std::string_view key, std::string& out) {
    if (v.isNull()) return {};
    auto s = readString(v, key);
    if (!s) return failAt(where, s);
    out.assign(*s);
    return {};
}

// The default for raw can be given only once, so it stands here and not on the definition below.
// Nested records rely on it: they never hand back their raw value.
template <WireRecord Record>
Status readRecord(const JsonValue& object, std::string_view where, Record& out,
                  std::optional<JsonValue>* raw = nullptr);

Status readValue(const JsonValue& v, std::string_view where, std::string_view key, std::string& out) {
    return readText(v, where, key, out);
}

Status readValue(const JsonValue& v, std::string_view where, std::string_view key, std::int64_t& out) {
    auto n = readInt64(v, key);
    if (!n) return failAt(where, n);
    out = *n;
    return {};
}

Status readValue(const JsonValue& v, std::string_view where, std::string_view key, bool& out) {
    auto b = readBool(v, key);
    if (!b) return failAt(where, b);
    out = *b;
    return {};
}

// Stores a present value even for false. A null never gets this far, because readField returns
// first and leaves the optional as it was.
Status readValue(const JsonValue& v, std::string_view where, std::string_view key, std::optional<bool>& out) {
    auto b = readBool(v, key);
    if (!b) return failAt(where, b);
    out = *b;
    return {};
}

Status readValue(const JsonValue& v, std::string_view where, std::string_view key, PlainObject& out) {
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    // std::get throws if the variant holds another alternative, so this relies on the object check
    // above. The whole map is replaced, unlike the text map below, which adds to what is there.
    out = std::get<PlainObject>(plainFromJson(*object).value);
    return {};
}

// One bad value does not stop the loop: later members are still stored and the first error is
// returned at the end. If "b" cannot be read in a map of "a", "b" and "c", all three keys are
// stored, "b" with an empty text. A null value also gives an empty text, and a repeated key keeps
// its last value.
Status readValue(const JsonValue& v, std::string_view where, std::string_view key, TextMap& out) {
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

template <WireRecord Record>
Status readValue(const JsonValue& v, std::string_view where, std::string_view key, std::optional<Record>& out) {
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    // A record already present is filled in further instead of being reset, so members missing
    // from this object keep their earlier values.
    if (!out) out.emplace();
    return readRecord(*object, path(where, key), *out);
}

Status readValue(const JsonValue& v, std::string_view where, std::string_view key, EnvelopePtr& out) {
    auto object = readObject(v, key);
    if (!object) return failAt(where, object);
    // A new envelope is built and the pointer replaced, so other holders of the old envelope see
    // no change. The pointer is replaced even when reading fails, and then refers to a partly
    // filled envelope.
    auto env = std::make_shared<Envelope>();
    Status read = readRecord(*object, path(where, key), *env);
    out = std::move(env);
    return read;
}

// The last parameter is ignored; it is there so that readFieldAt can call either overload with the
// same arguments.
template <class Record, class Member>
Status readField(const Field<Record, Member>& field, const JsonValue& v, std::string_view where, Record& target,
                 std::optional<JsonValue>*) {
    if (v.isNull()) return {};
    return readValue(v, where, field.name, target.*field.member);
}

template <class Record>
Status readField(const RawField<Record>& field, const JsonValue& v, std::string_view, Record& target,
                 std::optional<JsonValue>* raw) {
    (target.*field.member).assign(v.text);
    // Keeps the value itself beside its copied text, so that the caller can build a tree from it
    // without searching the object again.
    if (raw != nullptr) *raw = v;
    return {};
}

// Names keep their table order, which ties an index into this array to the same index in
// fieldReaders.
template <class Fields>
constexpr auto namesOf(const Fields& fields) {
    return std::apply([](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
                      fields);
}

// Gives every field a function of one signature, whatever its member type, so that their addresses
// fit in a single array.
template <WireRecord Record, std::size_t index>
Status readFieldAt(const JsonValue& v, std::string_view where, Record& target, std::optional<JsonValue>* raw) {
    return readField(std::get<index>(Wire<Record>::fields), v, where, target, raw);
}

// The reader of each field of the table, by its index.
template <WireRecord Record>
constexpr auto fieldReaders = []<std::size_t... index>(std::index_sequence<index...>) {
    return std::array{&readFieldAt<Record, index>...};
}(std::make_index_sequence<std::tuple_size_v<decltype(Wire<Record>::fields)>>{});

// `raw`, when given, is left holding the value of the record's raw field, as read into `out`.
template <WireRecord Record>
Status readRecord(const JsonValue& object, std::string_view where, Record& out, std::optional<JsonValue>* raw) {
    static constexpr auto names = namesOf(Wire<Record>::fields);
    // The index selects the reader directly: in a ClientCmd, "topic" is row 1, so reader 1 fills
    // ClientCmd::topic.
    return readFields(object, names, out, [&](Record& target, std::size_t index, const JsonValue& v) {
        // A member that lost to an exact match is read into a scratch record: not the raw value.
        return fieldReaders<Record>[index](v, where, target, &target == &out ? raw : nullptr);
    });
}

Result<JsonValue> parseObject(std::string_view text, JsonParser& parser) {
    auto doc = parser.parse(text);
    if (!doc) return doc;
    // Valid JSON of another kind, such as an array or a number, is refused here, so the field
    // readers start from an object.
    if (!doc->isObject()) return failf("expected an object, got {}", jsonTypeName(*doc));
    return doc;
}

// One parser per thread needs no lock. It is created on the thread's first use and lives until the
// thread ends.
JsonParser& threadParser() {
    thread_local JsonParser parser;
    return parser;
}

template <WireRecord Record>
Result<Record> decodeRecord(std::string_view text, JsonParser& parser) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    // Starts from a default record, so null members keep their defaults. On an error the half-read
    // record is discarded and the caller sees only the error.
    Record record;
    if (Status s = readRecord(*object, "", record); !s) return std::unexpected(s.error());
    return record;
}

}  // namespace

// The caller owns the writer and must check it afterwards; nothing is reported from here.
void writeEnvelope(JsonWriter& w, const Envelope& env) { writeRecord(w, env); }

void writeClientCmd(JsonWriter& w, const ClientCmd& cmd) { writeRecord(w, cmd); }

Status appendClientCmd(std::string& out, const ClientCmd& cmd) {
    const std::size_t start = out.size();
    JsonWriter writer(out);
    writeRecord(writer, cmd);
    if (!writer.ok()) {
        // Cuts off the partial command, so a failed call leaves earlier text intact: with 10 bytes
        // present and 25 written before the failure, the size returns to 10.
        out.resize(start);
        return writer.status();
    }
    return {};
}

Result<std::string> encodeEnvelope(const Envelope& env) { return encodeRecord(env); }

Result<std::string> encodeClientCmd(const ClientCmd& cmd) { return encodeRecord(cmd); }

// A ClientCmd "pub" as its table writes it, without building one around the envelope.
Result<PubFrame> encodePubFrame(const Envelope& env) {
    PubFrame frame;
    JsonWriter w(frame.text);
    w.beginObject();
    w.key("cmd");
    w.string("pub");
    w.key("body");
    // Taken after the key and before the envelope, so the count covers the envelope alone. If the
    // text is 20 bytes long here and 320 after writeRecord, envelopeBytes is 300; the closing
    // brace is not counted.
    const std::size_t start = frame.text.size();
    writeRecord(w, env);
    frame.envelopeBytes = frame.text.size() - start;
    w.endObject();
    if (!w.ok()) return std::unexpected(w.status().error());
    return frame;
}

Result<std::string> encodeChangesPayload(const ChangesPayload& payload) { return encodeRecord(payload); }

Result<std::string> encodeNotificationPayload(const NotificationPayload& payload) { return encodeRecord(payload); }

// Reads over whatever the caller's envelope already holds: null members keep their old values, and
// an error part way can leave some members changed.
Status decodeEnvelopeInto(std::string_view text, JsonParser& parser, Envelope& out) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    return readRecord(*object, "", out);
}

Status decodeEnvelopeWithParsedPayload(std::string_view text, JsonParser& parser, Envelope& out) {
    auto object = parseObject(text, parser);
    if (!object) return std::unexpected(object.error());
    std::optional<JsonValue> payload;
    if (Status s = readRecord(*object, "", out, &payload); !s) return s;
    // Reached only when the whole record was read without error. A payload of null still counts as
    // given and gets a tree; with no payload member, parsedPayload is left untouched.
    if (payload) out.parsedPayload = JsonTree::build(*payload);
    return {};
}

Result<Envelope> decodeEnvelope(std::string_view text, JsonParser& parser) { return decodeRecord<Envelope>(text, parser); }

// For callers without a parser of their own; a caller that has one can pass it to the overload
// above.
Result<Envelope> decodeEnvelope(std::string_view text) { return decodeEnvelope(text, threadParser()); }

Result<ClientCmd> decodeClientCmd(std::string_view text, JsonParser& parser) {
    return decodeRecord<ClientCmd>(text, parser);
}

Result<ChangesPayload> decodeChangesPayload(std::string_view text) {
    return decodeRecord<ChangesPayload>(text, threadParser());
}

Result<NotificationPayload> decodeNotificationPayload(std::string_view text) {
    return decodeRecord<NotificationPayload>(text, threadParser());
}

// ---- opening headers ----

HeaderSet apiKeyHeader(std::string_view key) {
    // An empty key gives no header at all, not a "Bearer " with nothing after it.
    if (key.empty()) return {};
    return {{"Authorization", "Bearer " + std::string(key)}};
}

HeaderSet connectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid) {
    HeaderSet headers = apiKeyHeader(apiKey);
    // The protocol version travels only with a name, while the cid is independent of both. With
    // only a name given, the result is X-Service-Name and X-Protocol-Version.
    if (!name.empty()) {
        headers.emplace_back("X-Service-Name", std::string(name));
        headers.emplace_back("X-Protocol-Version", std::string(currentProtocol));
    }
    if (!cid.empty()) headers.emplace_back("X-Service-Cid", std::string(cid));
    return headers;
}

}  // namespace kl
