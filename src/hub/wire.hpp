#pragma once
// The records that cross the hub connection, with their exact JSON forms. Each record's JSON
// names, their order and which fields are left out when empty are given once, by the record's
// field table in wire.cpp, which both the encoder and the decoder use. Writing is compact, in
// table order. Reading is strict: a value of the wrong JSON type anywhere rejects the whole
// message. A JSON null leaves a field unset. Keys match exactly first, then ignoring letter
// case; unknown keys are ignored.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "common/memory_meter.hpp"
#include "common/plain.hpp"

namespace kl {

class JsonParser;
class JsonTree;
class JsonWriter;

struct RoutingMeta {
    std::string shardKey;
    std::optional<bool> replayable;    // false is written; only an absent one is left out
};

struct ReplayMeta {
    std::string replayId;
    std::int64_t originalTs = 0;
};

struct AckMeta {
    std::string forId;
    std::string status;
    std::string reason;                // the connection id in a control.ack
};

struct Envelope {
    std::string id;
    std::string type;
    std::string version;
    std::int64_t ts = 0;               // nanoseconds since the Unix epoch when the service fills it
    std::int64_t seq = 0;
    std::string source;
    std::string topic;
    bool durable = false;
    std::int64_t ttl = 0;
    PlainObject persistentMeta;        // keys written sorted
    std::optional<RoutingMeta> routing;
    std::string payload;               // raw JSON text as received; empty when absent, written as null
    std::optional<AckMeta> ack;
    std::map<std::string, std::string> explorerMeta;
    bool replayed = false;
    std::optional<kl::ReplayMeta> replayMeta;
    // Not on the wire: Payload parsed, when the reader has done it, so that however many
    // logics receive the envelope its payload is parsed once. Null means parse Payload.
    std::shared_ptr<const JsonTree> parsedPayload;
};

// Envelopes are decoded once and then shared, read-only, by every logic whose pattern matches.
using EnvelopePtr = std::shared_ptr<const Envelope>;

// A command from the service to the hub: "sub", "unsub" or "pub". Move-only: a queued publish
// owns the charge that its logic pays for it.
struct ClientCmd {
    std::string cmd;
    std::string topic;                 // the pattern of "sub" and "unsub"
    EnvelopePtr body;                  // the envelope of "pub"
    // A logic's "pub" travels already encoded (its size was checked when it was made) and
    // without a Body; the writer sends this text as it is.
    std::string encoded;
    // What the logic pays for the command while it is queued; released with it, once written or dropped.
    MemoryCharge charge;
};

// The payload of a "changes" envelope.
struct ChangesPayload {
    bool deleted = false;
    std::string data;                  // raw JSON text; empty is written as null
};

// The payload of a "notification" envelope.
struct NotificationPayload {
    std::string level;
    std::string title;
    std::string body;
    std::string link;
};

// Writers through the one encoder; an error (a NaN in PersistentMeta, an invalid raw payload)
// is recorded in the writer.
void writeEnvelope(JsonWriter& writer, const Envelope& env);
void writeClientCmd(JsonWriter& writer, const ClientCmd& cmd);

// Appends the JSON text of a record to `out`; on failure `out` is left as it was.
Status appendClientCmd(std::string& out, const ClientCmd& cmd);
Result<std::string> encodeEnvelope(const Envelope& env);
Result<std::string> encodeClientCmd(const ClientCmd& cmd);
// The text of {cmd "pub", body env}, as encodeClientCmd writes it, and how many of its bytes are
// the envelope's own.
struct PubFrame {
    std::string text;
    std::size_t envelopeBytes = 0;
};
[[nodiscard]] Result<PubFrame> encodePubFrame(const Envelope& env);
Result<std::string> encodeChangesPayload(const ChangesPayload& payload);
Result<std::string> encodeNotificationPayload(const NotificationPayload& payload);

// Strict decoding. `out` is filled as far as the message could be read (a value of the wrong
// type does not stop the other fields), so a caller can report what it saw; the first error
// is returned. Errors name the key path: "ts: expected an integer, got number".
Status decodeEnvelopeInto(std::string_view text, JsonParser& parser, Envelope& out);
// The same, also filling ParsedPayload when the envelope has a payload.
Status decodeEnvelopeWithParsedPayload(std::string_view text, JsonParser& parser, Envelope& out);
Result<Envelope> decodeEnvelope(std::string_view text, JsonParser& parser);
// Uses a parser kept per thread.
Result<Envelope> decodeEnvelope(std::string_view text);
Result<ClientCmd> decodeClientCmd(std::string_view text, JsonParser& parser);
Result<ChangesPayload> decodeChangesPayload(std::string_view text);
Result<NotificationPayload> decodeNotificationPayload(std::string_view text);

// Headers of the WebSocket opening request, in the order they are added.
using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// Only "Authorization: Bearer <key>", or no header when the key is empty.
HeaderSet apiKeyHeader(std::string_view key);
// apiKeyHeader(apiKey), then "X-Service-Name" and "X-Protocol-Version" when the name is not
// empty, then "X-Service-Cid" when the cid is not empty.
HeaderSet connectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid);

}  // namespace kl
