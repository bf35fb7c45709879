/*
 * Dials the hub on the loopback address, then keeps a read loop and a batched write loop going on
 * one WebSocket stream. Both start when the handshake succeeds; messages sent earlier wait in
 * outbound_. Each pending operation holds a shared_ptr to the client, so the object must be owned
 * by one before connect() is called. Failures and close() all lead to end(), which acts once.
 */
#include "ws_client.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kl::load {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

WsClient::WsClient(asio::io_context& ioc, Handlers handlers)
    : ws_(ioc.get_executor()), handlers_(std::move(handlers)) {}

// A connection on the loopback address is made or refused at once; the limit covers the
// opening handshake.
void WsClient::connect(const ClientTarget& target, std::chrono::milliseconds timeout) {
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), target.port);
    websocket::stream_base::timeout limits = websocket::stream_base::timeout::suggested(beast::role_type::client);
    limits.handshake_timeout = timeout;
    // A hub that stays silent does not end the connection; the load run's own watchdog judges
    // that.
    limits.idle_timeout = websocket::stream_base::none();
    ws_.set_option(limits);
    ws_.next_layer().socket().async_connect(endpoint,
                                            [self = shared_from_this(), target](error_code ec) { self->onConnect(ec, target); });
}

void WsClient::onConnect(const error_code& ec, const ClientTarget& target) {
    if (ec) {
        end("connect: " + ec.message());
        return;
    }
    error_code ignored;
    ws_.next_layer().socket().set_option(tcp::no_delay(true), ignored);
    // The decorator edits the upgrade request, so it has to be set before the handshake.
    ws_.set_option(websocket::stream_base::decorator([name = target.name](websocket::request_type& req) {
        if (!name.empty()) req.set("X-Service-Name", name);
    }));
    const std::string host = "127.0.0.1:" + std::to_string(target.port);
    ws_.async_handshake(host, target.path, [self = shared_from_this()](error_code handshakeEc) {
        if (handshakeEc) {
            self->end("handshake: " + handshakeEc.message());
            return;
        }
        self->open_ = true;
        self->readNext();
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
        // The view points into buffer_ and is valid only during the callback, since the bytes are
        // consumed right after it.
        self->handlers_.onMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
        self->buffer_.consume(self->buffer_.size());
        // The callback may have closed the client.
        if (!self->ended_) self->readNext();
    });
}

void WsClient::send(std::string text) {
    if (ended_) return;
    outbound_.push_back(std::move(text));
    // While a batch is being written, new messages just queue; the end of that batch picks them
    // up.
    if (open_ && !writing_) writeNext();
}

void WsClient::writeNext() {
    if (outbound_.empty() || ended_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    ws_.text(true);
    // Clearing first leaves outbound_ empty after the swap, so nothing is sent twice.
    // writingBatch_ then keeps the strings alive while the writes refer to them.
    writingBatch_.clear();
    writingBatch_.swap(outbound_);
    ws_.next_layer().gather();
    writeFrame(0);
}

// Writes one frame at a time, as the stream allows only one write in progress. For a batch of 3,
// indexes 0 to 2 are frames and 3 triggers the flush.
void WsClient::writeFrame(std::size_t index) {
    if (index == writingBatch_.size()) {
        ws_.next_layer().flush([self = shared_from_this()](error_code ec) {
            if (ec) return self->end("write: " + ec.message());
            self->writeNext();
        });
        return;
    }
    ws_.async_write(asio::buffer(writingBatch_[index]), [self = shared_from_this(), index](error_code ec, std::size_t) {
        if (ec) {
            self->ws_.next_layer().discardGathered();
            return self->end("write: " + ec.message());
        }
        self->writeFrame(index + 1);
    });
}

void WsClient::close() { end("closed"); }

void WsClient::end(std::string why) {
    if (ended_) return;
    // Set before onEnd runs, because that handler may call close() and come back here.
    ended_ = true;
    error_code ignored;
    auto& socket = ws_.next_layer().socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    if (handlers_.onEnd) handlers_.onEnd(why);
}

}  // namespace kl::load
