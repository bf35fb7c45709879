/*
 * Reads HTTP requests from a blocking socket, hands them to the handler and writes the answers
 * until the connection can no longer be reused. Each round reads only the header first; the body
 * stays unread until the handler asks for it through `bodyReader`, and the rest is discarded
 * before the answer goes out. The buffer lives as long as the connection, since it may already
 * hold bytes of the next request, while the parser is new for each one.
 */
#include "admin/http_connection.hpp"

#include <algorithm>
#include <exception>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>

#include "admin/answers.hpp"
#include "admin/loopback_guard.hpp"
#include "common/log.hpp"

namespace kl {

namespace beast = boost::beast;
namespace http = beast::http;
using tcp = boost::asio::ip::tcp;

namespace {

using Parser = http::request_parser<http::buffer_body>;

// The body of the request being served: read on demand by the handler, the rest discarded
// afterwards so that the connection can carry the next request.
struct BodyStream {
    tcp::socket& socket;
    beast::flat_buffer& buffer;
    Parser& parser;
    bool expectsContinue = false;  // the client waits for "100 Continue" before sending the body
    bool failed = false;
};

// Reads up to `limit` body bytes, appending them to `out` when it is given.
beast::error_code readBodyBytes(BodyStream& body, std::string* out, std::size_t limit) {
    // The interim answer goes out once, before the first read; with the flag cleared, finishBody
    // knows that the client is sending and may discard the rest.
    if (body.expectsContinue) {
        body.expectsContinue = false;
        http::response<http::empty_body> proceed{http::status::continue_, 11};
        beast::error_code ec;
        http::write(body.socket, proceed, ec);
        if (ec) {
            body.failed = true;
            return ec;
        }
    }
    char chunk[16 * 1024];
    std::size_t got = 0;
    while (!body.parser.is_done() && got < limit) {
        // For a longer body, a `limit` of 20000 gives a window of 16384 bytes and then one of
        // 3616, so nothing past the limit is consumed.
        const std::size_t want = std::min(sizeof chunk, limit - got);
        auto& window = body.parser.get().body();
        window.data = chunk;
        window.size = want;
        beast::error_code ec;
        http::read(body.socket, body.buffer, body.parser, ec);
        // The parser reports a full window as need_buffer, which here only means that the next
        // chunk can be asked for.
        if (ec == http::error::need_buffer) ec = {};
        if (ec) {
            body.failed = true;
            return ec;
        }
        const std::size_t n = want - window.size;
        if (out) out->append(chunk, n);
        got += n;
    }
    return {};
}

// Discards what the handler left unread; false when the connection cannot carry another request.
bool finishBody(BodyStream& body) {
    if (body.parser.is_done()) return true;
    // A client still waiting for "100 Continue" has not sent the body: close instead of reading it.
    if (body.failed || body.expectsContinue) return false;
    return !readBodyBytes(body, nullptr, noBodyLimit);
}

Request makeRequest(const Parser::value_type& header) {
    Request req;
    req.method = std::string(header.method_string());
    const auto [path, query] = splitTarget(header.target());
    req.path = std::string(path);
    req.rawQuery = std::string(query);
    req.query = parseQuery(query);
    req.version = header.version();
    // insert keeps repeated fields as separate entries, where set would keep only the last.
    for (const auto& field : header) req.headers.insert(field.name_string(), field.value());
    return req;
}

// An exception throws away whatever the handler had put in the answer, so a half-built one is
// never sent with the 500.
void callHandler(const RequestHandler& handler, Request& req, Response& res) {
    try {
        handler(req, res);
        return;
    } catch (const std::exception& e) {
        serviceLog("lua: admin server: {} {}: {}", req.method, req.path, e.what());
    } catch (...) {
        serviceLog("lua: admin server: {} {}: unknown exception", req.method, req.path);
    }
    res = Response{};
    writeError(res, 500, "internal error — see the service log");
}

bool isBodyless(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

bool writeAnswer(tcp::socket& socket, const Request& req, Response res, bool keepAlive) {
    http::response<http::string_body> msg;
    msg.version(req.version == 10 ? 10 : 11);
    const unsigned status = res.statusOr200();
    msg.result(status);
    for (const auto& field : res.headers) msg.insert(field.name_string(), field.value());
    // The length is always that of the body actually sent, whatever a handler set.
    msg.erase(http::field::content_length);
    msg.erase(http::field::transfer_encoding);
    if (!isBodyless(status)) msg.content_length(res.body.size());
    msg.keep_alive(keepAlive);
    beast::error_code ec;
    // HEAD gets the Content-Length that its body would have had, without the body; the header is
    // moved into an empty message to send it.
    if (req.method == "HEAD" || isBodyless(status)) {
        http::response<http::empty_body> head{std::move(msg.base())};
        http::write(socket, head, ec);
    } else {
        msg.body() = std::move(res.body);
        http::write(socket, msg, ec);
    }
    return !ec;
}

bool serveRequest(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser, const RequestHandler& handler,
                  ConnectionHost& host) {
    const auto& header = parser.get();
    Request req = makeRequest(header);
    BodyStream body{socket, buffer, parser};
    body.expectsContinue = header.version() >= 11 && beast::iequals(header[http::field::expect], "100-continue");
    req.bodyReader = [&body](std::size_t limit) -> Result<std::string> {
        std::string out;
        if (const auto ec = readBodyBytes(body, &out, limit)) return fail("read request body: " + ec.message());
        return out;
    };

    Response res;
    if (auto refusal = checkLoopback(req.headers, req.version)) {
        writeError(res, refusal->status, refusal->message);
    } else {
        callHandler(handler, req, res);
    }
    // The rest of the body is read before the answer is written, because the answer's header has
    // to say whether the connection stays open. This holds for a request refused by the guard too.
    const bool bodyFinished = finishBody(body);
    const bool keepAlive = header.keep_alive() && bodyFinished && !host.shuttingDown();
    return writeAnswer(socket, req, std::move(res), keepAlive) && keepAlive;
}

// True for a request that does not parse as HTTP, as opposed to a client that went away.
bool isParseError(const beast::error_code& ec) {
    // Any http::error value yields the same category, so bad_target merely names it; socket errors
    // belong to other categories.
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// A default Request has no method and version 11, so the error text is sent; the connection then
// closes, since the start of a next request is unknown.
void answerMalformed(tcp::socket& socket, const beast::error_code& ec) {
    Request req;
    Response res;
    writeError(res, 400, "malformed request — " + ec.message());
    writeAnswer(socket, req, std::move(res), false);
}

}  // namespace

void serveConnection(tcp::socket& socket, const RequestHandler& handler, ConnectionHost& host) {
    beast::flat_buffer buffer;
    for (;;) {
        if (!host.waitingForRequest()) return;
        Parser parser;
        // Lifts Beast's default limit on request bodies; how much is read is up to the handler's
        // `limit`.
        parser.body_limit(boost::none);
        beast::error_code ec;
        http::read_header(socket, buffer, parser, ec);
        if (ec) {
            if (isParseError(ec) && !host.shuttingDown()) answerMalformed(socket, ec);
            return;
        }
        if (!host.requestArrived()) return;
        if (!serveRequest(socket, buffer, parser, handler, host)) return;
    }
}

}  // namespace kl
