#pragma once
// The admin API's HTTP/1.1 server on 127.0.0.1. The listening socket is bound before `bind`
// (or `start`) returns; serving may begin later. A small fixed set of I/O threads serves every
// connection asynchronously, each connection phase under its own time limit; handlers that can
// block run on bounded pools of workers, one per kind of handler, so neither a stalled client
// nor a slow handler holds up anyone else, and many connections cost memory, not threads.
//
// Shutdown stops accepting, closes the connections that wait for a request at once, gives the
// requests being answered a short grace, then closes their connections too, except those whose
// handler still runs on a worker: it waits for those handlers and lets their answers go out
// under one more short bound, so a client learns how a start or stop it asked for ended. Every
// wait in it is bounded (a worker's handler by the limits of the logic it acts on).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/error.hpp"
#include "http/bearer_access.hpp"
#include "http/http_limits.hpp"
#include "http/router.hpp"

namespace kl {

struct HttpServerOptions {
    HttpLimits limits;
    std::size_t ioThreads = 2;
    // The pools of workers by handler kind (router.hpp); `queuedRequests` may wait for a reader
    // or a blocking worker, `queuedTestRuns` for a test runner; beyond that they are answered 503.
    std::size_t readers = 4;
    std::size_t workers = 4;
    std::size_t testRunners = 2;
    std::size_t queuedRequests = 64;
    std::size_t queuedTestRuns = 8;
    // How long a shutdown lets requests being answered finish before closing their connections.
    std::chrono::milliseconds shutdownGrace{1000};
    // A longer request body is answered 413, whatever the route.
    std::size_t maxBodyBytes = std::size_t{64} << 20;
    // With tokens, every route but those open to anyone asks for one.
    AccessTokens tokens;
};

class HttpServer {
public:
    // Binds 127.0.0.1:`port` (0 picks a free port) and listens, without serving yet: clients
    // that connect wait in the backlog until `serve`. Errors read like
    // "admin listen: listen tcp 127.0.0.1:8080: bind: address already in use".
    [[nodiscard]] static Result<std::unique_ptr<HttpServer>> bind(int port, const HttpServerOptions& options = {});

    // bind, then serve.
    [[nodiscard]] static Result<std::unique_ptr<HttpServer>> start(int port, std::shared_ptr<const Router> router,
                                                                   const HttpServerOptions& options = {});

    // Starts serving the bound listener with `router`. Once only; later calls do nothing.
    void serve(std::shared_ptr<const Router> router);

    ~HttpServer();  // shuts down
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const;
    // Connections accepted and not yet ended, including those whose handler still runs.
    std::size_t openConnections() const;

    // Returns once no connection is served any more (see above). Later calls return at once.
    // A server that never served has nothing to end: its listener closes when it goes.
    void shutdown();

private:
    struct State;
    explicit HttpServer(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kl
