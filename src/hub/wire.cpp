#include "hub/wire.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace kl {

void writeEnvelope(JsonWriter&, const Envelope&) {}
void writeClientCmd(JsonWriter&, const ClientCmd&) {}
Status appendClientCmd(std::string&, const ClientCmd&) { return {}; }
Result<std::string> encodeEnvelope(const Envelope&) { return std::string(); }
Result<std::string> encodeClientCmd(const ClientCmd&) { return std::string(); }
Result<std::string> encodeChangesPayload(const ChangesPayload&) { return std::string(); }
Result<std::string> encodeNotificationPayload(const NotificationPayload&) { return std::string(); }
Status decodeEnvelopeInto(std::string_view, JsonParser&, Envelope&) { return fail("not implemented"); }
Result<Envelope> decodeEnvelope(std::string_view, JsonParser&) { return fail("not implemented"); }
Result<Envelope> decodeEnvelope(std::string_view) { return fail("not implemented"); }
Result<ClientCmd> decodeClientCmd(std::string_view, JsonParser&) { return fail("not implemented"); }
Result<ChangesPayload> decodeChangesPayload(std::string_view) { return fail("not implemented"); }
Result<NotificationPayload> decodeNotificationPayload(std::string_view) { return fail("not implemented"); }
HeaderSet APIKeyHeader(std::string_view) { return {}; }
HeaderSet ConnectHeaders(std::string_view, std::string_view, std::string_view) { return {}; }

}  // namespace kl
