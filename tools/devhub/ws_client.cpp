/*
 * Runs one WebSocket client connection to a port on the local machine: connect, handshake, then a
 * read loop and a write queue side by side. Each pending operation holds a shared pointer to the
 * client, so it must be owned by a shared_ptr before connect is called. Failures and close all
 * finish in end.
 */
#include "ws_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kl::devhub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

WsClient::WsClient(asio::io_context& ioc, Handlers handlers) : ws_(ioc), handlers_(std::move(handlers)) {}

void WsClient::connect(const ClientTarget& target, std::chrono::milliseconds timeout) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), target.port);
    auto& stream = beast::get_lowest_layer(ws_);
    // One deadline covers both the TCP connect and the handshake, as it is not set again in
    // between.
    stream.expires_after(timeout);
    stream.async_connect(endpoint, [self = shared_from_this(), target](error_code ec) { self->onConnect(ec, target); });
}

void WsClient::onConnect(const error_code& ec, const ClientTarget& target) {
    if (ec) {
        end("connect: " + ec.message());
        return;
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ignored);
    ws_.set_option(websocket::stream_base::decorator([name = target.name](websocket::request_type& req) {
        if (!name.empty()) req.set("X-Service-Name", name);
    }));
    const std::string host = "127.0.0.1:" + std::to_string(target.port);
    ws_.async_handshake(host, target.path, [self = shared_from_this()](error_code handshakeEc) {
        if (handshakeEc) {
            self->end("handshake: " + handshakeEc.message());
            return;
        }
        // The connect deadline would otherwise still apply to later reads and writes and cut off a
        // quiet connection.
        beast::get_lowest_layer(self->ws_).expires_never();
        self->open_ = true;
        self->readNext();
        // Sends whatever was queued while the connection was still opening.
        self->writeNext();
    });
}

void WsClient::readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) {
            self->end(ec == websocket::error::closed ? std::string("closed by hub") : "read: " + ec.message());
            return;
        }
        const auto data = self->buffer_.cdata();
        // The view points into buffer_ and is valid only during the callback. The callback may
        // call close, hence the check of ended_ before reading again.
        self->handlers_.onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
        self->buffer_.consume(self->buffer_.size());
        if (!self->ended_) self->readNext();
    });
}

void WsClient::send(std::string text) {
    if (ended_) return;
    outbound_.push_back(std::move(text));
    if (open_ && !writing_) writeNext();
}

void WsClient::writeNext() {
    if (outbound_.empty() || ended_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    ws_.text(true);
    // The write uses the queued string in place, so it is popped only on completion. The writing_
    // flag keeps send from starting a second write, which Beast does not allow to overlap.
    ws_.async_write(asio::buffer(outbound_.front()), [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) {
            self->end("write: " + ec.message());
            return;
        }
        self->outbound_.pop_front();
        self->writeNext();
    });
}

void WsClient::close() { end("closed"); }

void WsClient::end(std::string why) {
    if (ended_) return;
    // Set before the socket closes, so that the operations this aborts find it set and onEnd runs
    // only once.
    ended_ = true;
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (handlers_.onEnd) handlers_.onEnd(why);
}

}  // namespace kl::devhub
