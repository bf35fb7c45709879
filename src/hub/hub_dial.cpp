/*
 * Opens the hub socket as a chain of asynchronous steps, where each completion handler starts the
 * next. The handlers hold a shared pointer to the dial, which keeps it alive while an operation is
 * pending. Success and failure both leave through finish(), which reports once. The time limit and
 * cancel() do not report themselves: they abort the pending operation, whose handler then fails
 * and reaches finish().
 */
#include "hub/hub_dial.hpp"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kl {

namespace net = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

std::shared_ptr<HubDial> HubDial::start(HubSocket& socket, HubUrl url, HeaderSet headers, DialSettings settings,
                                        Done done) {
    auto dial = std::make_shared<HubDial>(socket, std::move(url), std::move(headers), std::move(settings),
                                          std::move(done));
    // Kept out of the constructor because shared_from_this() works only once a shared_ptr owns the
    // object.
    dial->begin();
    return dial;
}

HubDial::HubDial(HubSocket& socket, HubUrl url, HeaderSet headers, DialSettings settings, Done done)
    : socket_(socket),
      url_(std::move(url)),
      headers_(std::move(headers)),
      settings_(std::move(settings)),
      done_(std::move(done)),
      resolver_(socket.get_executor()),
      limit_(socket.get_executor()) {}

void HubDial::begin() {
    limit_.expires_after(settings_.limit);
    limit_.async_wait([self = shared_from_this()](ErrorCode ec) { self->onTimeLimit(ec); });

    // With a proxy, only the proxy's name is resolved here; the hub's name goes to the proxy
    // inside the CONNECT request.
    const std::string& host = settings_.proxy ? settings_.proxy->host : url_.host;
    const std::string& port = settings_.proxy ? settings_.proxy->port : url_.port;
    resolver_.async_resolve(host, port, [self = shared_from_this()](ErrorCode ec, auto endpoints) {
        self->onResolved(ec, std::move(endpoints));
    });
}

// Aborts whichever step is pending, resolving or socket work; that step's handler then gets an
// error and calls `done` through fail().
void HubDial::cancel() {
    if (finished_) return;
    resolver_.cancel();
    socket_.next_layer().close();
}

void HubDial::onTimeLimit(ErrorCode ec) {
    // finish() cancels the timer, which gives an error here. An expiry already queued by then
    // still arrives without one, so finished_ is checked too.
    if (ec || finished_) return;
    // Set before cancel(), so that fail() reports the time limit instead of the aborted step's own
    // error.
    timedOut_ = true;
    cancel();
}

void HubDial::onResolved(ErrorCode ec, net::ip::tcp::resolver::results_type endpoints) {
    if (ec) return fail("resolve " + (settings_.proxy ? settings_.proxy->host : url_.host), ec);
    net::async_connect(socket_.next_layer().socket(), endpoints,
                       [self = shared_from_this()](ErrorCode ec, const auto&) { self->onConnected(ec); });
}

void HubDial::onConnected(ErrorCode ec) {
    if (ec) return fail("connect", ec);
    // Envelopes are small: without this they wait on Nagle and delayed acknowledgements.
    socket_.next_layer().socket().set_option(net::ip::tcp::no_delay(true), ec);
    if (ec) return fail("connect", ec);

    if (!settings_.proxy) return startTls();
    // The request is a member because the asynchronous write refers to it until it completes. 11
    // is Beast's number for HTTP/1.1.
    tunnelRequest_ = {http::verb::connect, url_.authority(), 11};
    tunnelRequest_.set(http::field::host, url_.authority());
    if (!settings_.proxy->authorization.empty()) {
        tunnelRequest_.set(http::field::proxy_authorization, settings_.proxy->authorization);
    }
    http::async_write(socket_.next_layer().socket(), tunnelRequest_,
                      [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onTunnelRequested(ec); });
}

void HubDial::onTunnelRequested(ErrorCode ec) {
    if (ec) return fail("proxy", ec);
    tunnelAnswer_.emplace();
    // The answer to CONNECT has no body: the tunnel starts right after its header.
    tunnelAnswer_->skip(true);
    http::async_read_header(socket_.next_layer().socket(), tunnelBuffer_, *tunnelAnswer_,
                            [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onTunnelAnswered(ec); });
}

void HubDial::onTunnelAnswered(ErrorCode ec) {
    if (ec) return fail("proxy", ec);
    const auto& answer = tunnelAnswer_->get();
    if (answer.result_int() != 200) {
        return finish(std::unexpected(DialFailure{
            Error(fmt::format("proxy: CONNECT answered {} {}", answer.result_int(), std::string(answer.reason())))}));
    }
    // Bytes read past the header would already belong to the tunnelled stream, but the next steps
    // read from the socket and not from this buffer, so they would be lost.
    if (tunnelBuffer_.size() != 0) {
        return finish(std::unexpected(DialFailure{Error("proxy: unexpected bytes after the CONNECT answer")}));
    }
    startTls();
}

void HubDial::startTls() {
    // A plain ws URL goes straight to the upgrade, whether or not a tunnel lies below it.
    if (!url_.secure) return upgrade();

    auto context = std::make_shared<net::ssl::context>(net::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    ErrorCode ec;
    context->set_default_verify_paths(ec);
    if (ec) return fail("tls: trusted certificates", ec);
    if (!settings_.extraTrustPem.empty()) {
        context->add_certificate_authority(net::buffer(settings_.extraTrustPem), ec);
        if (ec) return fail("tls: extra trusted certificates", ec);
    }
    // The host is the hub's even behind a proxy, since the TLS session runs through the tunnel to
    // the hub.
    if (auto started = socket_.next_layer().startTls(std::move(context), url_.host); !started) {
        return finish(std::unexpected(DialFailure{started.error()}));
    }
    socket_.next_layer().tls()->async_handshake(net::ssl::stream_base::client,
                                                [self = shared_from_this()](ErrorCode ec) { self->onTlsDone(ec); });
}

void HubDial::onTlsDone(ErrorCode ec) {
    if (ec) return fail("tls", ec);
    upgrade();
}

void HubDial::upgrade() {
    // The socket stores the decorator, which can outlive this dial, so it captures its own copy of
    // the headers. They are set after the user agent, so one of the same name replaces it.
    socket_.set_option(websocket::stream_base::decorator([headers = headers_](websocket::request_type& request) {
        request.set(http::field::user_agent, "korvelund-lua");
        for (const auto& [name, value] : headers) request.set(name, value);
    }));
    socket_.async_handshake(upgradeAnswer_, url_.hostHeader(), url_.target,
                            [self = shared_from_this()](ErrorCode ec) { self->onUpgraded(ec); });
}

void HubDial::onUpgraded(ErrorCode ec) {
    // An HTTP answer that declines the upgrade keeps its status, such as 409, for the session to
    // act on; other failures leave httpStatus at 0.
    if (ec == websocket::error::upgrade_declined && !timedOut_) {
        const int status = upgradeAnswer_.result_int();
        return finish(std::unexpected(DialFailure{
            Error(fmt::format("the hub refused the upgrade with HTTP status {}", status)), status}));
    }
    if (ec) return fail("upgrade", ec);
    finish({});
}

void HubDial::fail(std::string_view step, ErrorCode ec) {
    if (timedOut_) {
        return finish(std::unexpected(DialFailure{Error(fmt::format("timed out after {}ms", settings_.limit.count()))}));
    }
    finish(std::unexpected(DialFailure{Error(fmt::format("{}: {}", step, ec.message()))}));
}

void HubDial::finish(DialResult result) {
    // A later call does nothing, which keeps `done` to a single call.
    if (finished_) return;
    finished_ = true;
    limit_.cancel();
    resolver_.cancel();
    // Only a failure closes the socket; after success it stays open for the session.
    if (!result) socket_.next_layer().close();
    // Moving the callback out releases what it captured once this call returns. The session's
    // callback holds the session, which in turn holds this dial, so keeping it would prolong that
    // cycle.
    auto done = std::move(done_);
    done(std::move(result));
}

}  // namespace kl
