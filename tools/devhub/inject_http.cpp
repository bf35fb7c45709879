/*
 * Answers control requests by splitting the request target into a path and a decoded query,
 * choosing a handler from method and path, and wrapping the result in a JSON response. Handlers
 * that validate their input do so before asking the hub to change anything, and report a bad value
 * as a 400 with an "error" member. Nothing is kept between requests here: connections, received
 * messages and the refusal, silence and reading settings are all reached through the Hub passed
 * in.
 */
#include "inject_http.hpp"

#include <charconv>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/json/json_writer.hpp"
#include "tool_wire.hpp"

namespace kl::devhub {

using namespace kl::tools;

namespace http = boost::beast::http;

namespace {

using Query = std::map<std::string, std::string, std::less<>>;

struct Target {
    std::string path;
    Query query;
};

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which percentDecode uses
// to tell a real escape from a stray percent sign.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes form-style query text: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits
// after it is copied as it stands, so "50%" and "%zz" come out unchanged rather than failing the
// request.
std::string percentDecode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexDigit(text[i + 1]) >= 0 && hexDigit(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits "/received?since=5&cid=a" into the path "/received" and the pairs since=5 and cid=a. The
// path is not percent-decoded, so route compares it as sent. A name without "=" gets an empty
// value, and when a name is repeated the last value wins.
Target parseTarget(std::string_view target) {
    Target out;
    const std::size_t q = target.find('?');
    out.path = std::string(target.substr(0, q));
    if (q == std::string_view::npos) return out;
    std::string_view rest = target.substr(q + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        const std::size_t eq = pair.find('=');
        const std::string_view name = pair.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        // Decoding comes after the split, so an escaped "%26" or "%3D" stays part of its value
        // instead of acting as a separator. Only the first "=" divides a pair: "cid=a=b" gives the
        // value "a=b".
        out.query[percentDecode(name)] = percentDecode(value);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return out;
}

// An absent parameter and one given as empty look the same to the caller, so "cid=" selects just
// what leaving cid out selects.
std::string queryText(const Query& query, std::string_view name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
}

// An integer parameter; `fallback` when absent.
Result<std::int64_t> queryInt(const Query& query, std::string_view name, std::int64_t fallback, std::int64_t min,
                              std::int64_t max) {
    auto it = query.find(name);
    // The fallback skips the range check, which lets a caller pass a value outside min and max to
    // recognise an absent parameter, as refuse does with 0.
    if (it == query.end()) return fallback;
    std::int64_t value = 0;
    const std::string& text = it->second;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed: "12x" stops early and is refused, as are an empty value and
    // a number too large for 64 bits. A leading plus fails too, since percentDecode has already
    // turned it into a space.
    if (ec != std::errc() || end != text.data() + text.size() || value < min || value > max) {
        return failf("{}: expected an integer from {} to {}", name, min, max);
    }
    return value;
}

// Every answer, errors included, is built here, so it carries the request's HTTP version and
// follows its keep-alive choice.
HttpResponse reply(const HttpRequest& request, http::status status, std::string body,
                   std::string_view type = "application/json") {
    HttpResponse response{status, request.version()};
    response.set(http::field::content_type, type);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    return response;
}

HttpResponse badRequest(const HttpRequest& request, std::string_view message) {
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.member("error", message);
    w.endObject();
    return reply(request, http::status::bad_request, std::move(body));
}

// The key goes into the JSON unescaped, so it must be a plain literal, as the callers here pass.
// With "sent" and 2 the body is {"sent":2}.
HttpResponse countAnswer(const HttpRequest& request, std::string_view key, std::int64_t count) {
    return reply(request, http::status::ok, fmt::format("{{\"{}\":{}}}", key, count));
}

HttpResponse listConnections(Hub& hub, const HttpRequest& request) {
    std::string body;
    JsonWriter w(body);
    w.beginObject();
    w.key("connections");
    w.beginArray();
    for (const auto& info : hub.connections()) {
        w.beginObject();
        w.member("cid", info->cid);
        w.member("open", info->open);
        w.member("target", info->target);
        w.rawMember("headers", headersJson(info->headers));
        w.key("patterns");
        w.beginArray();
        for (const std::string& pattern : info->patterns) w.string(pattern);
        w.endArray();
        w.member("close_reason", info->closeReason);
        w.endObject();
    }
    w.endArray();
    w.endObject();
    return reply(request, http::status::ok, std::move(body));
}

// Lists received messages numbered since or higher, narrowed to one connection when cid is given.
// The "next" value comes from the hub's own counter, not from the last message listed, so a poller
// can pass it back as since even when the filter left nothing.
HttpResponse listReceived(Hub& hub, const HttpRequest& request, const Query& query) {
    auto since = queryInt(query, "since", 0, 0, INT64_MAX);
    if (!since) return badRequest(request, since.error().message());
    const std::string cid = queryText(query, "cid");
    // Written by hand so that each message goes out exactly as the client sent it: it was
    // checked to be JSON when it arrived, and re-encoding it would change its escapes.
    std::string body = fmt::format("{{\"next\":{},\"messages\":[", hub.nextReceived());
    bool first = true;
    for (const ReceivedMessage& m : hub.received()) {
        // The bound is inclusive: since=5 skips message 4 and lists message 5. The cast cannot
        // change the value because queryInt has already refused negatives.
        if (m.n < static_cast<std::uint64_t>(*since) || (!cid.empty() && m.cid != cid)) continue;
        if (!first) body.push_back(',');
        first = false;
        body.append(fmt::format("{{\"n\":{},\"cid\":", m.n));
        appendJsonString(body, m.cid);
        body.append(",\"msg\":").append(m.text).push_back('}');
    }
    body.append("]}");
    return reply(request, http::status::ok, std::move(body));
}

// The topic is read out first because inject needs it for routing; a body that yields none is
// answered with 400 and never reaches the hub.
HttpResponse publish(Hub& hub, const HttpRequest& request) {
    auto topic = envelopeTopic(hub.parser(), request.body());
    if (!topic) return badRequest(request, topic.error().wrap("publish").message());
    return countAnswer(request, "delivered", static_cast<std::int64_t>(hub.inject(request.body(), *topic)));
}

// The body is optional, but one that is present must be valid JSON, as it becomes the payload
// inside the envelope. It is checked before controlId is called, so a rejected body uses up no id.
HttpResponse sendError(Hub& hub, const HttpRequest& request, const Query& query) {
    const std::string& payload = request.body();
    std::string compact;
    if (!payload.empty()) {
        if (Status s = appendCompactJson(compact, payload); !s) {
            return badRequest(request, s.error().wrap("error payload").message());
        }
    }
    const std::string id = hub.controlId("error");
    std::string envelope = encodeEnvelope(
        {.id = id, .type = "control.error", .source = "devhub", .topic = "", .ts = nowNanos(), .payload = compact});
    return countAnswer(request, "sent", static_cast<std::int64_t>(hub.sendText(queryText(query, "cid"), std::move(envelope))));
}

HttpResponse refuse(Hub& hub, const HttpRequest& request, const Query& query) {
    auto status = queryInt(query, "status", 0, 100, 599);
    // Status is mandatory here. Its fallback of 0 lies below the accepted 100 to 599, so a 0 can
    // only mean that the parameter was absent.
    if (!status || *status == 0) return badRequest(request, "status: expected an HTTP status from 100 to 599");
    auto count = queryInt(query, "count", 1, 0, 1'000'000);
    if (!count) return badRequest(request, count.error().message());
    hub.refuseNext(static_cast<int>(*status), static_cast<int>(*count));
    return reply(request, http::status::ok, fmt::format("{{\"status\":{},\"count\":{}}}", *status, *count));
}

HttpResponse handshake(Hub& hub, const HttpRequest& request, const Query& query) {
    const std::string mode = queryText(query, "mode");
    if (mode != "silent" && mode != "ack") return badRequest(request, "mode: expected \"silent\" or \"ack\"");
    auto count = queryInt(query, "count", 1, 0, 1'000'000);
    if (!count) return badRequest(request, count.error().message());
    // Mode "ack" turns silence off by asking for zero silent connections, whatever the count:
    // mode=ack&count=5 gives 0, mode=silent&count=5 gives 5. The count is still validated in both
    // modes.
    const std::int64_t silent = mode == "silent" ? *count : 0;
    hub.silenceNext(static_cast<int>(silent));
    return reply(request, http::status::ok, fmt::format("{{\"silent\":{}}}", silent));
}

HttpResponse reading(Hub& hub, const HttpRequest& request, const Query& query) {
    const std::string mode = queryText(query, "mode");
    if (mode != "stop" && mode != "resume") return badRequest(request, "mode: expected \"stop\" or \"resume\"");
    const bool on = mode == "resume";
    hub.setReading(on);
    // fmt prints a bool as true or false, which is already a JSON literal and needs no quotes.
    return reply(request, http::status::ok, fmt::format("{{\"reading\":{}}}", on));
}

// Matches method and path together, and falls through to the error answers when no pair fits. GET
// /publish gets 405 because the path is known, while GET /nope gets 404. A new endpoint needs both
// a branch and an entry in the list of known paths, or a wrong method on it would be reported as
// 404.
HttpResponse route(Hub& hub, const HttpRequest& request, const Target& target) {
    const bool get = request.method() == http::verb::get;
    const bool post = request.method() == http::verb::post;
    const std::string& path = target.path;
    const std::string cid = queryText(target.query, "cid");
    if (get && path == "/connections") return listConnections(hub, request);
    if (get && path == "/received") return listReceived(hub, request, target.query);
    if (post && path == "/publish") return publish(hub, request);
    if (post && path == "/drop") return countAnswer(request, "dropped", static_cast<std::int64_t>(hub.drop(cid)));
    if (post && path == "/send") {
        return countAnswer(request, "sent", static_cast<std::int64_t>(hub.sendText(cid, request.body())));
    }
    if (post && path == "/error") return sendError(hub, request, target.query);
    if (post && path == "/refuse") return refuse(hub, request, target.query);
    if (post && path == "/handshake") return handshake(hub, request, target.query);
    if (post && path == "/reading") return reading(hub, request, target.query);
    for (std::string_view known : {"/connections", "/received", "/publish", "/drop", "/send", "/error", "/refuse",
                                   "/handshake", "/reading"}) {
        if (path == known) return reply(request, http::status::method_not_allowed, "{\"error\":\"method not allowed\"}");
    }
    return reply(request, http::status::not_found, "{\"error\":\"not found — see korvelund-devhub --help\"}");
}

}  // namespace

// The parsed Target is a temporary that lives until route returns, so handlers may hold references
// into its query but must not keep them past the call.
HttpResponse handleControlRequest(Hub& hub, const HttpRequest& request) {
    return route(hub, request, parseTarget(request.target()));
}

}  // namespace kl::devhub
