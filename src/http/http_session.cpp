/*
 * Carries one connection through its requests as a loop of asynchronous steps, each of which
 * starts the next. A head is read and routed at once, so that the route can decide how much of the
 * body to keep; then the handler runs, on the I/O thread or on a worker, and its answer is written
 * piece by piece. Refusals take the same way out as handler answers. The phase and the request's
 * state are touched only on the connection's strand, and the shared session set tells each round
 * whether a shutdown has begun.
 */
#include "http/http_session.hpp"

#include <exception>
#include <string>
#include <utility>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "http/answers.hpp"
#include "http/loopback_guard.hpp"
#include "http/session_set.hpp"
#include "http/worker_pool.hpp"

namespace kl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
// The first read of a keep-alive connection's next request; the head's own reads grow from it.
constexpr std::size_t firstReadBytes = 512;

// Turns an exception into a 500. The answer filled in so far is thrown away, so a half-built one
// never goes out, and the cause goes only to the log.
Response runHandler(const Handler& handler, const Request& req) {
    Response res;
    try {
        handler(req, res);
        return res;
    } catch (const std::exception& e) {
        serviceLog("lua: admin server: {} {}: {}", req.method, req.path, e.what());
    } catch (...) {
        serviceLog("lua: admin server: {} {}: unknown exception", req.method, req.path);
    }
    Response failed;
    writeError(failed, 500, "internal error — see the service log");
    return failed;
}

std::uint16_t localPort(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint local = socket.local_endpoint(ec);
    return ec ? 0 : local.port();
}

}  // namespace

WorkerPool& WorkerPools::of(HandlerKind kind) const {
    switch (kind) {
        case HandlerKind::read: return *read;
        case HandlerKind::testRun: return *testRun;
        case HandlerKind::quick:
        case HandlerKind::blocking: break;
    }
    // Quick handlers normally never get here, as dispatch runs them itself; the fallback gives
    // each kind a pool.
    return *blocking;
}

void WorkerPools::stop() const {
    for (const auto& pool : {read, blocking, testRun}) pool->stop();
}

// The executor and the port are read from stream_, so stream_ has to stay declared before them.
HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<const SessionContext> context)
    : stream_(std::move(socket)),
      executor_(stream_.get_executor()),
      context_(std::move(context)),
      port_(localPort(stream_.socket())) {}

// Runs when the last pending step or worker task lets go of the session; a shutdown waiting for
// the set to empty depends on this removal.
HttpSession::~HttpSession() { context_->sessions->remove(this); }

asio::any_io_executor HttpSession::executor() const { return executor_; }

void HttpSession::start() {
    // When the set turns the session away no operation is started, so nothing holds it any longer
    // and its socket closes with it.
    if (!context_->sessions->add(shared_from_this())) return;
    asio::dispatch(executor_, beast::bind_front_handler(&HttpSession::readHead, shared_from_this()));
}

void HttpSession::closeIfIdle() {
    if (phase_ == Phase::awaitingRequest || phase_ == Phase::readingHead) close();
}

void HttpSession::closeUnlessHandling() {
    if (phase_ != Phase::handling) close();
}

// May run more than once: closing the stream makes a pending read or write end with an error, and
// its callback calls this again. Errors are ignored for that reason.
void HttpSession::close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
}

// A keep-alive connection between requests: the idle limit runs until the next request's first
// byte, the head's limit from there.
void HttpSession::awaitRequest() {
    phase_ = Phase::awaitingRequest;
    // A parser serves one message only. buffer_ is left as it is, since it may already hold the
    // start of the next request.
    parser_.reset();
    request_ = Request{};
    match_ = RouteMatch{};
    // A session that was still writing when the shutdown looked for idle ones was passed over
    // then, so it has to check for itself here.
    if (context_->sessions->stopping()) return close();
    if (buffer_.size() > 0) return readHead();  // the client sent its next request already
    // Gives back what a large request made the buffer grow to, so waiting connections hold little
    // memory.
    buffer_.shrink_to_fit();
    stream_.expires_after(context_->limits.idle);
    stream_.async_read_some(buffer_.prepare(firstReadBytes),
                            beast::bind_front_handler(&HttpSession::onFirstBytes, shared_from_this()));
}

void HttpSession::onFirstBytes(beast::error_code ec, std::size_t bytes) {
    if (ec) return close();
    buffer_.commit(bytes);
    readHead();
}

void HttpSession::readHead() {
    phase_ = Phase::readingHead;
    if (context_->sessions->stopping()) return close();
    parser_.emplace();
    // The body's limit depends on the route, which is known once the head is in.
    parser_->body_limit(boost::none);
    stream_.expires_after(context_->limits.header);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&HttpSession::onHead, shared_from_this()));
}

void HttpSession::onHead(beast::error_code ec, std::size_t) {
    if (ec) return onReadFailed(ec);
    const auto& head = parser_->get();
    request_ = requestFromHead(head);
    // Set before anything can refuse the request: an answer to HEAD must go out without its body,
    // whatever its status.
    framing_ = AnswerFraming{
        .version = head.version(), .head = request_.method == "HEAD", .keepAlive = head.keep_alive()};
    // A declared length over the server's limit is refused before routing and before any body is
    // read. A chunked body declares none and is caught in onBody instead.
    if (const auto length = parser_->content_length(); length && *length > context_->maxBodyBytes) {
        return refuseLargeBody();
    }
    match_ = route(request_);
    if (parser_->is_done()) return dispatch();

    const bool expectsContinue = head.version() >= 11 && beast::iequals(head[http::field::expect], "100-continue");
    if (expectsContinue && match_.options.bodyLimit == noBody) {
        // The client waits for a go-ahead before sending a body nobody reads: answer without it,
        // then close, since the body may still come.
        framing_.keepAlive = false;
        return dispatch();
    }
    phase_ = Phase::readingBody;
    // Two limits apply: keep bounds what is stored, body_limit what is accepted. With a route
    // limit of 1 MiB and a server limit of 64 MiB, a 3 MiB body is read to its end but only its
    // first 1 MiB reaches the handler, while 65 MiB gets a 413.
    parser_->get().body().keep = std::min(match_.options.bodyLimit, context_->maxBodyBytes);
    parser_->body_limit(context_->maxBodyBytes);
    if (expectsContinue) return sendContinue();
    readBody();
}

void HttpSession::sendContinue() {
    stream_.expires_after(context_->limits.write);
    // The buffer only points at the text, which must outlive the write; a constant does.
    asio::async_write(stream_, asio::buffer(continueLine.data(), continueLine.size()),
                      beast::bind_front_handler(&HttpSession::onContinueSent, shared_from_this()));
}

void HttpSession::onContinueSent(beast::error_code ec, std::size_t) {
    if (ec) return close();
    readBody();
}

void HttpSession::readBody() {
    // Set anew for each piece, so the limit bounds a pause and not the whole body.
    stream_.expires_after(context_->limits.body);
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&HttpSession::onBody, shared_from_this()));
}

void HttpSession::onBody(beast::error_code ec, std::size_t) {
    // Checked ahead of the general failure path so that a body that is too long gets its own
    // status.
    if (ec == http::error::body_limit) return refuseLargeBody();
    if (ec) return onReadFailed(ec);
    if (!parser_->is_done()) return readBody();
    dispatch();
}

// A malformed request gets a 400 before the connection ends; a client that went away, stalled
// past its limit or met the shutdown gets nothing.
void HttpSession::onReadFailed(const beast::error_code& ec) {
    if (!isParseError(ec) || context_->sessions->stopping()) return close();
    // The head may not have been parsed, in which case framing_ still describes the previous
    // request; plain values replace it.
    framing_ = AnswerFraming{.version = 11, .head = false, .keepAlive = false};
    refuse(400, "malformed request — " + ec.message());
}

void HttpSession::refuseLargeBody() {
    refuse(413, fmt::format("request body too large — the admin API takes at most {} bytes", context_->maxBodyBytes));
}

void HttpSession::refuse(unsigned status, std::string_view message) {
    // Part of the request may still be unread, and on a kept connection it would be taken for the
    // next request.
    framing_.keepAlive = false;
    Response res;
    writeError(res, status, message);
    answer(std::move(res));
}

// The loopback rule comes first; the token is looked at only for a request it lets in, and before
// the body is read or the handler looks anything up.
RouteMatch HttpSession::route(Request& req) const {
    // A refusal is a match without a handler that carries its answer; dispatch sends that answer
    // instead of running anything.
    RouteMatch refused;
    if (auto refusal = checkLoopback(req.headers, req.version, port_)) {
        writeError(refused.answer, refusal->status, refusal->message);
        return refused;
    }
    RouteMatch match = context_->router->match(req);
    if (match.handler == nullptr) return match;
    req.role = roleOf(req.headers, context_->tokens);
    if (auto answer = refuseAccess(req.role, match.options.access)) {
        refused.answer = std::move(*answer);
        return refused;
    }
    return match;
}

void HttpSession::dispatch() {
    phase_ = Phase::handling;
    request_.body = std::move(parser_->get().body().text);
    if (match_.handler == nullptr) return answer(std::move(match_.answer));
    if (match_.options.kind == HandlerKind::quick) return answer(runHandler(*match_.handler, request_));
    runOnWorker();
}

void HttpSession::runOnWorker() {
    // The task owns the request and a reference to the session, so both outlive the wait in the
    // queue; if it is dropped unrun, that reference goes too. request_ is moved away here, so the
    // later steps rely on framing_.
    WorkerPool::Task task = [self = shared_from_this(), handler = match_.handler, req = std::move(request_)] {
        Response res = runHandler(*handler, req);
        // The result returns to the strand, because answer changes the phase and the stream, which
        // a shutdown may be closing there at that moment.
        asio::post(self->executor_, [self, res = std::move(res)]() mutable { self->answer(std::move(res)); });
    };
    if (context_->workers.of(match_.options.kind).tryPost(task)) return;
    Response busy;
    if (context_->sessions->stopping()) {
        writeError(busy, 503, "the service is shutting down");
    } else {
        writeError(busy, 503, "server busy — too many requests are waiting for a worker; try again shortly");
        busy.headers.set(http::field::retry_after, "1");
    }
    answer(std::move(busy));
}

void HttpSession::answer(Response res) {
    phase_ = Phase::writing;
    // Has to come before the message is built, as the framing goes into it. This is also what ends
    // a connection whose handler outlasted the shutdown's grace.
    if (context_->sessions->stopping()) framing_.keepAlive = false;
    answer_ = std::make_unique<AnswerMessage>(answerMessage(std::move(res), framing_));
    // The serializer refers to the message without owning it, so the message stays in answer_
    // until the last write, and onWrite frees the serializer first.
    serializer_ = std::make_unique<http::response_serializer<http::string_body>>(*answer_);
    writeSome();
}

// The answer goes out in as many writes as the client's pace needs; the write limit applies to
// each, so only a client that stops reading is cut off.
void HttpSession::writeSome() {
    stream_.expires_after(context_->limits.write);
    http::async_write_some(stream_, *serializer_,
                           beast::bind_front_handler(&HttpSession::onWrite, shared_from_this()));
}

void HttpSession::onWrite(beast::error_code ec, std::size_t) {
    if (ec) return close();
    if (!serializer_->is_done()) return writeSome();
    serializer_.reset();
    answer_.reset();
    if (!framing_.keepAlive) return close();
    awaitRequest();
}

}  // namespace kl
