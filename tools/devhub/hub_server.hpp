#pragma once
// The hub's listener on 127.0.0.1. Each accepted connection starts as HTTP: a WebSocket
// upgrade becomes a hub session (or is refused with the status a test asked for), any other
// request goes to the control API.

#include <cstdint>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/error.hpp"
#include "hub.hpp"

namespace kl::devhub {

class HubServer {
public:
    HubServer(boost::asio::io_context& ioc, Hub& hub);

    // Binds and listens; port 0 picks a free port.
    Status listen(std::uint16_t port);
    std::uint16_t port() const;
    void stop();

private:
    void acceptNext();

    Hub& hub_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
};

}  // namespace kl::devhub
