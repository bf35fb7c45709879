/*
 * Accepts local connections and serves HTTP on each until it closes or becomes a WebSocket
 * session. The accept loop gives every socket to its own HttpEntry, which reads a request, answers
 * it and reads the next while the connection is kept alive. An upgrade either uses up a pending
 * refusal from the hub or moves the stream into a HubSession. Entries live only through the
 * handlers they have pending, whereas the server's own handlers hold a plain pointer, so the
 * server must outlive them.
 */
#include "hub_server.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "hub_session.hpp"
#include "inject_http.hpp"

namespace kl::devhub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Set once per request, and not renewed before the answer is written, so it covers the wait for
// the request, its reading and the response. An idle kept-alive connection is closed by it too.
constexpr auto requestTimeout = std::chrono::seconds(30);
// 16 MiB, or 16,777,216 bytes. A larger body makes the read fail, and onRequest then closes the
// socket without an answer.
constexpr std::size_t maxRequestBody = 16 * 1024 * 1024;

// Reads HTTP requests from one accepted socket until it turns into a WebSocket session or
// closes.
class HttpEntry : public std::enable_shared_from_this<HttpEntry> {
public:
    // Reading cannot start here: shared_from_this works only once a shared_ptr owns the entry, so
    // the caller makes the entry first and then calls readRequest.
    HttpEntry(Hub& hub, tcp::socket&& socket) : hub_(hub), stream_(std::move(socket)) {}

    void readRequest() {
        // A parser serves a single message, so each request gets a new one. buffer_ is kept, as it
        // may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(maxRequestBody);
        stream_.expires_after(requestTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code ec, std::size_t) { self->onRequest(ec); });
    }

private:
    void onRequest(const error_code& ec) {
        if (ec) {
            // A client that simply closes a kept-alive connection also ends up here, so this is
            // the normal end as well as the failure path.
            closeSocket();
            return;
        }
        HttpRequest request = parser_->release();
        if (beast::websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        respond(handleControlRequest(hub_, request));
    }

    void upgrade(HttpRequest request) {
        // Only upgrades reach this point, so control requests do not use up a refusal.
        if (std::optional<int> status = hub_.takeRefusal()) {
            Headers headers;
            for (const auto& field : request) headers.emplace_back(field.name_string(), field.value());
            hub_.noteRefused(*status, headers);
            HttpResponse response{static_cast<http::status>(*status), request.version()};
            response.set(http::field::content_type, "text/plain");
            response.body() = "refused by devhub\n";
            // Makes the write handler in respond close the socket instead of waiting for another
            // request.
            response.keep_alive(false);
            respond(std::move(response));
            return;
        }
        // The session takes the stream over. No operation of this entry is pending, so the entry
        // goes away when the current handler returns.
        std::make_shared<HubSession>(hub_, std::move(stream_))->start(std::move(request));
    }

    void respond(HttpResponse response) {
        response.prepare_payload();
        // Kept in a member because the write refers to the message until its handler has run; a
        // local would be gone by then.
        response_ = std::move(response);
        http::async_write(stream_, response_, [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec || !self->response_.keep_alive()) {
                self->closeSocket();
                return;
            }
            self->readRequest();
        });
    }

    void closeSocket() {
        error_code ignored;
        // Ending the sending side first tells the client that the answer is complete. Errors are
        // ignored, since the connection may already be gone.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    Hub& hub_;
    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpResponse response_;
};

}  // namespace

HubServer::HubServer(asio::io_context& ioc, Hub& hub) : hub_(hub), acceptor_(ioc), retry_(ioc) {}

// Each step runs only if the one before it succeeded, so ec still holds the first failure when it
// is reported. Accepting starts only once all of them have worked.
Status HubServer::listen(std::uint16_t port) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return failf("listen on 127.0.0.1:{}: {}", port, ec.message());
    acceptNext();
    return {};
}

// Reads the port from the bound socket, so after listen(0) it gives the one the system picked. It
// throws if the acceptor is not open, so call it between a successful listen and stop.
std::uint16_t HubServer::port() const { return acceptor_.local_endpoint().port(); }

// Closing the acceptor aborts the pending accept, and cancelling the timer ends a waiting retry;
// neither handler then starts another accept. Connections already accepted carry on.
void HubServer::stop() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
}

void HubServer::acceptNext() {
    acceptor_.async_accept([this](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted) return;
        if (ec) {
            // Out of descriptors, say: try again a little later rather than spin.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](error_code waitEc) {
                if (!waitEc) acceptNext();
            });
            return;
        }
        // Sends small messages at once instead of letting TCP gather them. The setting stays with
        // the socket through an upgrade, and a failure to set it is ignored.
        socket.set_option(tcp::no_delay(true), ec);
        std::make_shared<HttpEntry>(hub_, std::move(socket))->readRequest();
        acceptNext();
    });
}

}  // namespace kl::devhub
