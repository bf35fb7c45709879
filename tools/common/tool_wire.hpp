#pragma once
// The development tools' view of the hub protocol: reading the commands clients send (the
// hub), reading the envelopes clients receive (the load tool's clients), and writing envelopes
// and commands.
// Raw JSON values (a "pub" body, a payload) are kept as the exact text that was received.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json/json_reader.hpp"

namespace kl::tools {

// A command from a client: {"cmd":"sub"|"unsub","topic":...} or {"cmd":"pub","body":{envelope}}.
struct ClientMessage {
    std::string cmd;
    std::string topic;      // the pattern of "sub" and "unsub"
    std::string body;       // "pub": the envelope's JSON text as received
    std::string bodyTopic;  // "pub": the envelope's topic, the routing key
    std::string bodyId;
    bool durable = false;
};

// Fails with a short reason for a message that is not one of the three commands.
Result<ClientMessage> parseClientMessage(JsonParser& parser, std::string_view text);

// Checks that `text` is one envelope object with a text topic, as POST /publish takes it.
// Returns the topic.
Result<std::string> envelopeTopic(JsonParser& parser, std::string_view text);

// What the load and echo clients need of an envelope they receive.
struct EnvelopeHead {
    std::string type;
    std::string source;
    std::string topic;
    std::int64_t seq = 0;
    std::string payload;               // raw JSON; empty when absent
    std::optional<std::int64_t> index;  // the payload's integer member "i", if any
};

Result<EnvelopeHead> parseEnvelopeHead(JsonParser& parser, std::string_view text);

struct AckFields {
    std::string_view forId;
    std::string_view status;
    std::string_view reason;
};

struct OutEnvelope {
    std::string_view id;
    std::string_view type;
    std::string_view source;
    std::string_view topic;
    std::int64_t ts = 0;
    std::int64_t seq = 0;          // written only when not zero
    std::string_view payload;      // raw JSON, already valid; empty is written as null
    const AckFields* ack = nullptr;
};

// Writes the envelope with the wire's key order and omission rules.
std::string encodeEnvelope(const OutEnvelope& env);
// {"cmd":"pub","body":<envelope>}
std::string encodePub(std::string_view envelopeJson);
// {"cmd":<cmd>,"topic":<pattern>}
std::string encodeTopicCommand(std::string_view cmd, std::string_view pattern);

// Nanoseconds since the Unix epoch.
std::int64_t nowNanos();

}  // namespace kl::tools
