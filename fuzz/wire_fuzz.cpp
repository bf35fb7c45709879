// Hub messages over arbitrary bytes: every decoder, then a round trip for what decodes. A
// received envelope is forwarded by re-encoding it, so what decodes must encode, and the
// encoding must be stable: decoding and encoding it again gives the same text.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/json/json_reader.hpp"
#include "fuzz_check.hpp"
#include "hub/wire.hpp"

namespace {

using namespace kl;

// Decodes an encoding and encodes the result again: what encodes must decode and re-encode.
std::string reencodeEnvelope(const std::string& encoded, JsonParser& parser) {
    auto decoded = decodeEnvelope(encoded, parser);
    if (!decoded) std::fprintf(stderr, "encoded envelope does not decode: %s\n", decoded.error().message().c_str());
    FUZZ_CHECK(decoded);
    auto again = encodeEnvelope(*decoded);
    FUZZ_CHECK(again);
    return *again;
}

// The first encoding may differ from the second where JSON text cannot carry a value: a -0 is
// written "-0" but reads back as the integer 0. From the first encoding on it must be stable.
void checkEnvelopeRoundTrip(const Envelope& env) {
    auto first = encodeEnvelope(env);
    if (!first) std::fprintf(stderr, "decoded envelope does not encode: %s\n", first.error().message().c_str());
    FUZZ_CHECK(first);
    JsonParser parser;
    const std::string second = reencodeEnvelope(*first, parser);
    const std::string third = reencodeEnvelope(second, parser);
    if (third != second) std::fprintf(stderr, "encoded:\n%s\nre-encoded:\n%s\n", second.c_str(), third.c_str());
    FUZZ_CHECK(third == second);
}

void checkClientCmdRoundTrip(const ClientCmd& cmd) {
    auto first = encodeClientCmd(cmd);
    FUZZ_CHECK(first);
    JsonParser parser;
    auto again = decodeClientCmd(*first, parser);
    FUZZ_CHECK(again);
    auto second = encodeClientCmd(*again);
    FUZZ_CHECK(second);
    FUZZ_CHECK(*second == *first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JsonParser parser;
    if (auto env = decodeEnvelope(text, parser)) checkEnvelopeRoundTrip(*env);

    // The partial record that a failed decode leaves is still a valid record.
    Envelope partial;
    if (!decodeEnvelopeInto(text, parser, partial)) (void)encodeEnvelope(partial);

    if (auto cmd = decodeClientCmd(text, parser)) checkClientCmdRoundTrip(*cmd);
    if (auto changes = decodeChangesPayload(text)) (void)encodeChangesPayload(*changes);
    if (auto note = decodeNotificationPayload(text)) FUZZ_CHECK(encodeNotificationPayload(*note));
    return 0;
}
