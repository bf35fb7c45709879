#pragma once
// The admin API's HTTP/1.1 server on 127.0.0.1. The listening socket is bound before `start`
// returns; connections are accepted on a task of the server's own and each connection is served
// on a thread of its own, so a slow or stalled client never holds up anyone else. No time limit
// applies to reading or writing. Shutdown is graceful: it stops accepting, closes connections
// that wait for a request, and waits, without a time limit, for the requests being answered.

#include <cstdint>
#include <memory>

#include "admin/http_connection.hpp"
#include "common/error.hpp"

namespace kl {

class HttpServer {
public:
    // Binds 127.0.0.1:`port` (0 picks a free port). Errors read like
    // "admin listen: listen tcp 127.0.0.1:8080: bind: address already in use".
    static Result<std::unique_ptr<HttpServer>> start(int port, RequestHandler handler);

    ~HttpServer();  // shuts down
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;

    // Returns when no connection is left. Later calls return at once.
    void shutdown();

private:
    struct State;
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kl
