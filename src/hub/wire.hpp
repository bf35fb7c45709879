#pragma once
// The records that cross the hub connection, with their exact JSON forms: keys in declared
// order, written compactly; a field marked "omitted when empty" is left out when it is the empty
// text, zero, false, absent or an empty object. Reading is strict: a value of the wrong JSON
// type anywhere rejects the whole message. A JSON null leaves a field unset. Keys match exactly
// first, then ignoring letter case; unknown keys are ignored.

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
    std::string ShardKey;              // "shard_key", omitted when empty
    std::optional<bool> Replayable;    // "replayable", omitted only when absent: false is written
};

struct ReplayMeta {
    std::string ReplayID;              // "replay_id"
    std::int64_t OriginalTS = 0;       // "original_ts"
};

struct AckMeta {
    std::string ForID;                 // "for_id"
    std::string Status;                // "status"
    std::string Reason;                // "reason", omitted when empty; the connection id in a control.ack
};

struct Envelope {
    std::string ID;                    // "id"
    std::string Type;                  // "type"
    std::string Version;               // "version"
    std::int64_t TS = 0;               // "ts", nanoseconds since the Unix epoch when the service fills it
    std::int64_t Seq = 0;              // "seq", omitted when empty
    std::string Source;                // "source"
    std::string Topic;                 // "topic"
    bool Durable = false;              // "durable", omitted when empty
    std::int64_t TTL = 0;              // "ttl", omitted when empty
    PlainObject PersistentMeta;        // "persistent_meta", omitted when empty; keys written sorted
    std::optional<RoutingMeta> Routing;        // "routing", omitted when absent
    std::string Payload;               // "payload": raw JSON text as received; empty when absent, written as null
    std::optional<AckMeta> Ack;        // "ack", omitted when absent
    std::map<std::string, std::string> ExplorerMeta;  // "explorer_meta", omitted when empty
    bool Replayed = false;             // "replayed", omitted when empty
    std::optional<kl::ReplayMeta> ReplayMeta;  // "replay_meta", omitted when absent
    // Not on the wire: Payload parsed, when the reader has done it, so that however many
    // logics receive the envelope its payload is parsed once. Null means parse Payload.
    std::shared_ptr<const JsonTree> ParsedPayload;
};

// Envelopes are decoded once and then shared, read-only, by every logic whose pattern matches.
using EnvelopePtr = std::shared_ptr<const Envelope>;

// A command from the service to the hub: "sub", "unsub" or "pub". Move-only: a queued publish
// owns the charge that its logic pays for it.
struct ClientCmd {
    std::string Cmd;                   // "cmd"
    std::string Topic;                 // "topic", omitted when empty: the pattern of "sub" and "unsub"
    EnvelopePtr Body;                  // "body", omitted when absent: the envelope of "pub"
    // A logic's "pub" travels already encoded (its size was checked when it was made) and
    // without a Body; the writer sends this text as it is.
    std::string Encoded;
    // What the logic pays for the command while it is queued; released with it, once written or dropped.
    MemoryCharge Charge;
};

// The payload of a "changes" envelope.
struct ChangesPayload {
    bool Deleted = false;              // "deleted", omitted when empty
    std::string Data;                  // "data": raw JSON text; empty is written as null
};

// The payload of a "notification" envelope.
struct NotificationPayload {
    std::string Level;                 // "level"
    std::string Title;                 // "title"
    std::string Body;                  // "body", omitted when empty
    std::string Link;                  // "link", omitted when empty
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
HeaderSet APIKeyHeader(std::string_view key);
// APIKeyHeader(apiKey), then "X-Service-Name" and "X-Protocol-Version" when the name is not
// empty, then "X-Service-Cid" when the cid is not empty.
HeaderSet ConnectHeaders(std::string_view apiKey, std::string_view name, std::string_view cid);

}  // namespace kl
