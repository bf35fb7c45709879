#include "hub_session.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kl::devhub {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::system::error_code;

namespace {

// A receiver that stops reading must not make the hub hold an endless backlog for it.
constexpr std::size_t maxQueued = 65'536;

std::string closeReason(const error_code& ec) {
    if (ec == websocket::error::closed) return "closed by client";
    return ec.message();
}

}  // namespace

HubSession::HubSession(Hub& hub, beast::tcp_stream&& stream) : hub_(hub), ws_(std::move(stream)) {}

void HubSession::start(Request request) {
    request_ = std::move(request);
    // The HTTP entry's read deadline no longer applies; the WebSocket layer keeps its own
    // timeouts and pings an idle client.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    if (hub_.maxMessageBytes() != 0) ws_.read_message_max(hub_.maxMessageBytes());
    ws_.async_accept(request_, [self = shared_from_this()](error_code ec) { self->onAccept(ec); });
}

void HubSession::onAccept(const error_code& ec) {
    if (ec) {
        end("upgrade failed: " + ec.message());
        return;
    }
    Headers headers;
    for (const auto& field : request_) headers.emplace_back(field.name_string(), field.value());
    hub_.attach(shared_from_this(), std::string(request_.target()), std::move(headers));
    request_ = {};
    readNext();
}

void HubSession::readNext() {
    ws_.async_read(buffer_, [self = shared_from_this()](error_code ec, std::size_t) { self->onRead(ec); });
}

void HubSession::onRead(const error_code& ec) {
    if (ec) {
        end(closeReason(ec));
        // Detaching only here, on the read path, keeps the hub's list of peers stable while it
        // walks it: every other way of ending a session just closes the socket, which fails
        // the pending read.
        hub_.detach(*this, reason_);
        return;
    }
    // A read already under way when reading stopped still completes; its message waits.
    if (!reading_) {
        heldMessage_ = true;
        return;
    }
    handleMessage();
}

void HubSession::handleMessage() {
    const auto data = buffer_.cdata();
    hub_.handleClientMessage(*this, std::string_view(static_cast<const char*>(data.data()), data.size()));
    buffer_.consume(buffer_.size());
    readNext();
}

void HubSession::setReading(bool reading) {
    reading_ = reading;
    if (reading && heldMessage_ && !ended_) {
        heldMessage_ = false;
        handleMessage();
    }
}

void HubSession::send(std::shared_ptr<const std::string> text) {
    if (ended_) return;
    if (outbound_.size() >= maxQueued) {
        end("outbound queue full");
        return;
    }
    outbound_.push_back(std::move(text));
    if (!writing_) writeNext();
}

void HubSession::writeNext() {
    if (outbound_.empty() || ended_) {
        writing_ = false;
        return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(boost::asio::buffer(*outbound_.front()),
                    [self = shared_from_this()](error_code ec, std::size_t) { self->onWrite(ec); });
}

void HubSession::onWrite(const error_code& ec) {
    if (ec) {
        end("write: " + ec.message());
        return;
    }
    outbound_.pop_front();
    writeNext();
}

void HubSession::drop() { end("dropped"); }

void HubSession::end(std::string reason) {
    if (ended_) return;
    ended_ = true;
    reason_ = std::move(reason);
    // The message being written stays alive until its write handler has run.
    if (outbound_.size() > 1) outbound_.erase(outbound_.begin() + (writing_ ? 1 : 0), outbound_.end());
    error_code ignored;
    auto& socket = beast::get_lowest_layer(ws_).socket();
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

}  // namespace kl::devhub
