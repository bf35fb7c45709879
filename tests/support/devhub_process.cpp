/*
 * Starts a devhub child process, learns its port from its standard output and then drives it with
 * HTTP requests to that port. Each request's answer goes through okBody, which turns a transport
 * error or a status other than 200 into an error; the calls that need data then parse the body as
 * JSON. The two waits poll received and connections until a predicate holds. port_ and child_ are
 * set only in start, so an object always comes from there.
 */
#include "support/devhub_process.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>

#include <fmt/format.h>

#include "common/json/json_reader.hpp"
#include "support/http_test_client.hpp"

namespace kl::test {

namespace {

// The port is read from right behind this text, so it has to end exactly where the number begins.
constexpr std::string_view listeningPrefix = "devhub: listening on 127.0.0.1:";

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can be.
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes. "a b/c" gives
// "a%20b%2Fc".
std::string encodeQueryValue(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out.push_back(static_cast<char>(c));
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    return out;
}

// An empty cid adds no parameter at all, which is how a call addresses all open connections.
// Otherwise "/drop" with "c 1" becomes "/drop?cid=c%201", and a target that already has a query
// gets "&" instead of "?".
std::string withCid(std::string target, const std::string& cid) {
    if (cid.empty()) return target;
    return target + (target.find('?') == std::string::npos ? "?" : "&") + "cid=" + encodeQueryValue(cid);
}

// Takes the answer by value so that the body can be moved out. The hub's own text goes into the
// error, so a failing test shows why the hub refused.
Result<std::string> okBody(Result<HttpAnswer> answer) {
    if (!answer) return fail(answer.error());
    if (answer->status != 200) return failf("devhub answered {}: {}", answer->status, answer->body);
    return std::move(answer->body);
}

// Returns an owned string, so the result does not depend on how long the parsed document lives.
Result<std::string> textMember(const JsonValue& object, std::string_view key) {
    auto member = findMember(object, key);
    if (!member) return failf("missing \"{}\"", key);
    auto text = readString(*member, key);
    if (!text) return fail(text.error());
    return std::string(*text);
}

// A missing member makes the whole connection malformed. Wrong types inside are treated more
// mildly: an "open" that is not a boolean reads as false, and headers or patterns that are not
// strings are skipped.
Result<HubConnection> readConnection(const JsonValue& item) {
    HubConnection c;
    auto cid = textMember(item, "cid");
    auto target = textMember(item, "target");
    auto reason = textMember(item, "close_reason");
    auto open = findMember(item, "open");
    auto headers = findMember(item, "headers");
    auto patterns = findMember(item, "patterns");
    if (!cid || !target || !reason || !open || !headers || !patterns) return fail("malformed connection");
    c.cid = *cid;
    c.target = *target;
    c.closeReason = *reason;
    c.open = readBool(*open, "open").value_or(false);
    for (const JsonMember m : JsonMembers(*headers)) {
        auto value = readString(m.value, m.key);
        // Tests can look a header up without knowing how the client spelled it. Names that differ
        // only in case share one entry, and the later value wins.
        if (value) c.headers[lower(m.key)] = std::string(*value);
    }
    for (const JsonValue p : JsonElements(*patterns)) {
        if (auto text = readString(p, "pattern")) c.patterns.emplace_back(*text);
    }
    return c;
}

}  // namespace

Result<std::unique_ptr<DevhubProcess>> DevhubProcess::start(std::vector<std::string> args) {
    SpawnOptions options;
    options.program = KL_DEVHUB_BINARY;
    options.args = {"--port", "0"};
    options.args.insert(options.args.end(), args.begin(), args.end());
    auto child = ChildProcess::spawn(options);
    if (!child) return fail(child.error().wrap("start devhub"));

    std::unique_ptr<DevhubProcess> hub(new DevhubProcess());
    hub->child_ = std::move(*child);
    // If no line comes, hub goes out of scope on the return below and the child's destructor ends
    // it, at once because destroyGrace is left at zero.
    auto line = hub->child_->waitForStdout(lineContains(std::string(listeningPrefix)), std::chrono::seconds(30));
    if (!line) return failf("start devhub: no listening line; stderr: {}", hub->child_->err().text());
    const std::string& text = line->text;
    // The prefix is searched for again because it may stand anywhere in the matched line.
    // std::stoi stops at the first character that is not a digit, so text after the port does no
    // harm: "...127.0.0.1:40123 ready" gives 40123.
    const std::string digits = text.substr(text.find(listeningPrefix) + listeningPrefix.size());
    hub->port_ = static_cast<std::uint16_t>(std::stoi(digits));
    return hub;
}

// Shared by the calls whose answer is an object with one number under `key`. When the shape is
// wrong, the raw answer goes into the error.
Result<int> DevhubProcess::postCount(const std::string& target, const std::string& body, std::string_view key) {
    auto answer = okBody(httpPost(port_, target, body));
    if (!answer) return fail(answer.error());
    JsonParser parser;
    auto root = parser.parse(*answer);
    if (!root || !root->isObject()) return failf("devhub answered {}", *answer);
    auto member = findMember(*root, key);
    if (!member) return failf("devhub answered {}", *answer);
    auto count = readInt64(*member, key);
    if (!count) return fail(count.error());
    return static_cast<int>(*count);
}

Result<int> DevhubProcess::publish(const std::string& envelopeJson) {
    return postCount("/publish", envelopeJson, "delivered");
}

// One malformed message fails the whole call, so a caller never mistakes a shortened list for the
// full one.
Result<std::vector<HubReceived>> DevhubProcess::received(std::uint64_t since) {
    auto body = okBody(httpGet(port_, "/received?since=" + std::to_string(since)));
    if (!body) return fail(body.error());
    JsonParser parser;
    auto root = parser.parse(*body);
    if (!root) return fail(root.error());
    auto messages = findMember(*root, "messages");
    if (!messages || !messages->isArray()) return fail("received: no \"messages\"");
    std::vector<HubReceived> out;
    for (const JsonValue item : JsonElements(*messages)) {
        auto n = findMember(item, "n");
        auto cid = textMember(item, "cid");
        auto msg = findMember(item, "msg");
        if (!n || !cid || !msg) return fail("received: malformed message");
        auto number = readUint64(*n, "n");
        if (!number) return fail(number.error());
        out.push_back({*number, *cid, std::string(msg->text)});
    }
    return out;
}

Result<std::vector<HubConnection>> DevhubProcess::connections() {
    auto body = okBody(httpGet(port_, "/connections"));
    if (!body) return fail(body.error());
    JsonParser parser;
    auto root = parser.parse(*body);
    if (!root) return fail(root.error());
    auto list = findMember(*root, "connections");
    if (!list || !list->isArray()) return fail("connections: no list");
    std::vector<HubConnection> out;
    for (const JsonValue item : JsonElements(*list)) {
        auto connection = readConnection(item);
        if (!connection) return fail(connection.error());
        out.push_back(std::move(*connection));
    }
    return out;
}

// Only the status of the answer matters here; its body is dropped.
Status DevhubProcess::refuse(int status, int count) {
    auto body = okBody(httpPost(port_, fmt::format("/refuse?status={}&count={}", status, count)));
    if (!body) return fail(body.error());
    return {};
}

Status DevhubProcess::silence(int count) {
    auto body = okBody(httpPost(port_, fmt::format("/handshake?mode=silent&count={}", count)));
    if (!body) return fail(body.error());
    return {};
}

Status DevhubProcess::setReading(bool reading) {
    auto body = okBody(httpPost(port_, reading ? "/reading?mode=resume" : "/reading?mode=stop"));
    if (!body) return fail(body.error());
    return {};
}

Result<int> DevhubProcess::drop(const std::string& cid) { return postCount(withCid("/drop", cid), {}, "dropped"); }

Result<int> DevhubProcess::sendError(const std::string& payloadJson, const std::string& cid) {
    return postCount(withCid("/error", cid), payloadJson, "sent");
}

Result<int> DevhubProcess::sendRaw(const std::string& text, const std::string& cid) {
    return postCount(withCid("/send", cid), text, "sent");
}

std::optional<HubReceived> DevhubProcess::waitForReceived(const std::function<bool(const HubReceived&)>& pred,
                                                         std::chrono::milliseconds timeout, std::uint64_t since) {
    std::optional<HubReceived> found;
    eventually(
        [&] {
            auto list = received(since);
            // A failed request counts as "not yet", so a lasting error shows up only as nullopt
            // after the timeout.
            if (!list) return false;
            auto match = std::find_if(list->begin(), list->end(), pred);
            if (match != list->end()) found = *match;
            // Moves past the last number seen, so the next poll asks only for newer messages:
            // after a list ending in 7 it asks from 8. This relies on the hub listing messages in
            // rising order of n.
            if (!list->empty()) since = list->back().n + 1;
            return found.has_value();
        },
        timeout);
    return found;
}

std::optional<HubConnection> DevhubProcess::waitForConnection(const std::function<bool(const HubConnection&)>& pred,
                                                             std::chrono::milliseconds timeout) {
    std::optional<HubConnection> found;
    eventually(
        [&] {
            // The full list is read again on each poll, because a known connection can still
            // change, for example when it closes. The predicate has to check `open` itself if it
            // needs a live one.
            auto list = connections();
            if (!list) return false;
            auto match = std::find_if(list->begin(), list->end(), pred);
            if (match != list->end()) found = *match;
            return found.has_value();
        },
        timeout);
    return found;
}

// nullopt also stands for a signal that could not be sent. After a timeout the child stays owned
// by child_, whose destructor still ends it.
std::optional<int> DevhubProcess::stop(std::chrono::milliseconds timeout) {
    if (!child_->signal(SIGTERM)) return std::nullopt;
    return child_->waitExit(timeout);
}

}  // namespace kl::test
