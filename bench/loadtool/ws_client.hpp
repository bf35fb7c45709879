#pragma once
// The WebSocket client of the load and echo modes: connects to the hub on 127.0.0.1, hands
// every message to a callback and writes the messages queued meanwhile back to back, gathered
// into one write, as the service does. Runs on the caller's io_context, on one thread.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "hub/hub_transport.hpp"
#include "options.hpp"

namespace kl::load {

class WsClient : public std::enable_shared_from_this<WsClient> {
public:
    struct Handlers {
        std::function<void(std::string_view)> onMessage;
        // Called once: the connection failed, was refused or ended.
        std::function<void(const std::string& why)> onEnd;
    };

    WsClient(boost::asio::io_context& ioc, Handlers handlers);

    void connect(const ClientTarget& target, std::chrono::milliseconds timeout);
    void send(std::string text);
    std::size_t queued() const { return outbound_.size(); }
    // Closes the socket; pending operations end and onEnd is called.
    void close();

private:
    void onConnect(const boost::system::error_code& ec, const ClientTarget& target);
    void readNext();
    void writeNext();
    void writeFrame(std::size_t index);
    void end(std::string why);

    boost::beast::websocket::stream<kl::HubTransport> ws_;
    boost::beast::flat_buffer buffer_;
    Handlers handlers_;
    std::deque<std::string> outbound_;
    std::deque<std::string> writingBatch_;
    bool open_ = false;
    bool writing_ = false;
    bool ended_ = false;
};

}  // namespace kl::load
