#pragma once
// One HTTP/1.1 connection of the admin server: requests are read and answered one after the
// other on the connection's own thread (keep-alive), each checked by the loopback guard before
// it reaches the handler.

#include <functional>

#include <boost/asio/ip/tcp.hpp>

#include "admin/http_message.hpp"

namespace kl {

using RequestHandler = std::function<void(Request&, Response&)>;

// What a connection tells its server, so that a graceful shutdown can close idle connections
// at once and wait for the ones that are answering a request.
class ConnectionHost {
public:
    virtual ~ConnectionHost() = default;
    // The connection waits for the next request header; false when the server is shutting down.
    virtual bool waitingForRequest() = 0;
    // A whole request header has arrived; false when the server is shutting down, in which case
    // the request is dropped unanswered (the server closed the connection while it was idle).
    virtual bool requestArrived() = 0;
    virtual bool shuttingDown() = 0;
};

// Serves requests on `socket` until the client closes it, a request asks for the connection to
// be closed, an error occurs, or the server shuts down. Does not close the socket.
void serveConnection(boost::asio::ip::tcp::socket& socket, const RequestHandler& handler, ConnectionHost& host);

}  // namespace kl
