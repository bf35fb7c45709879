/*
 * Accepts loopback connections on one thread and serves each on its own thread. `start` binds,
 * queues the first accept and then runs the io_context on the accept thread; every accepted
 * connection queues the next accept, which keeps that loop alive. Connection threads, the accept
 * thread and shutdown meet in the connection list and its flags under `mu`, while the acceptor and
 * the retry timer are touched only by the accept thread once it runs. Shutdown ends accepting
 * first and waits for the connections afterwards.
 */
#include "admin/http_server.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "common/log.hpp"

namespace kl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto firstAcceptRetry = std::chrono::milliseconds(5);
constexpr auto lastAcceptRetry = std::chrono::seconds(1);

// Running out of descriptors or memory passes once connections close: accepting is retried
// with a growing pause instead of taking the API down.
bool isTransientAcceptError(const error_code& ec) {
    // no_descriptors is EMFILE, the limit of this process; ENFILE, the system-wide one, is
    // compared by its number.
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec.value() == ENFILE;
}

std::string listenAddress(int port) { return fmt::format("127.0.0.1:{}", port); }

}  // namespace

struct HttpServer::State {
    struct Connection;

    explicit State(RequestHandler h) : handler(std::move(h)) {}
    // The threads use this object through plain pointers and references, so they must have ended
    // before its members go.
    ~State() { shutdown(); }

    Status listen(int port);
    void acceptNext();
    void onAccept(const error_code& ec, tcp::socket socket);
    void retryAccept();
    void startConnection(tcp::socket socket);
    void runConnection(Connection& conn);
    void shutdown();

    RequestHandler handler;
    asio::io_context io;
    tcp::acceptor acceptor{io};
    asio::steady_timer retryTimer{io};
    std::chrono::milliseconds retryDelay{0};
    bool stopping = false;  // set on the accept thread when shutdown closes the acceptor
    std::uint16_t port = 0;
    std::thread acceptThread;

    std::mutex mu;  // guards connections and shuttingDown
    std::condition_variable allFinished;
    // A list, because each thread holds a reference to its Connection, which must stay put while
    // others are added and erased.
    std::list<Connection> connections;
    bool shuttingDown = false;
    std::once_flag shutdownOnce;
};

struct HttpServer::State::Connection final : ConnectionHost {
    Connection(State& s, tcp::socket sock) : server(s), socket(std::move(sock)), fd(socket.native_handle()) {}

    // `idle` changes under the lock that shutdown takes: either this call sees shuttingDown and
    // returns false, or shutdown sees an idle connection and wakes its read. No connection can
    // slip between the two.
    bool waitingForRequest() override {
        std::lock_guard lock(server.mu);
        idle = !server.shuttingDown;
        return idle;
    }
    bool requestArrived() override {
        std::lock_guard lock(server.mu);
        idle = false;
        return !server.shuttingDown;
    }
    bool shuttingDown() override {
        std::lock_guard lock(server.mu);
        return server.shuttingDown;
    }

    State& server;
    tcp::socket socket;
    const int fd;
    std::thread thread;
    bool idle = false;      // waiting for a request header
    bool finished = false;  // the socket is closed and the thread is about to end
};

Status HttpServer::State::listen(int requested) {
    const std::string address = listenAddress(requested);
    const auto failure = [&](std::string_view step, const error_code& ec) {
        return fail(Error::fromErrno(fmt::format("listen tcp {}:", address), step, ec.value()).wrap("admin listen"));
    };
    // Checked before the cast to 16 bits, where 65536 would become 0 and bind a free port instead
    // of failing.
    if (requested < 0 || requested > 65535) {
        return fail(Error(fmt::format("listen tcp {}: invalid port", address)).wrap("admin listen"));
    }
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<std::uint16_t>(requested));
    error_code ec;
    if (acceptor.open(endpoint.protocol(), ec); ec) return failure("socket", ec);
    if (acceptor.set_option(asio::socket_base::reuse_address(true), ec); ec) return failure("setsockopt", ec);
    if (acceptor.bind(endpoint, ec); ec) return failure("bind", ec);
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failure("listen", ec);
    port = acceptor.local_endpoint(ec).port();
    return {};
}

void HttpServer::State::acceptNext() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HttpServer::State::onAccept(const error_code& ec, tcp::socket socket) {
    // Closing the acceptor ends the pending accept with an error that arrives here; it is neither
    // logged nor retried.
    if (stopping) return;
    if (ec && isTransientAcceptError(ec)) {
        retryAccept();
        return;
    }
    if (ec) {
        serviceLog("lua: admin server: accept tcp {}: {}", listenAddress(port), ec.message());
        // Serving is over: refuse new clients rather than leave them waiting in the backlog.
        error_code ignored;
        acceptor.close(ignored);
        return;
    }
    retryDelay = std::chrono::milliseconds(0);
    startConnection(std::move(socket));
    acceptNext();
}

void HttpServer::State::retryAccept() {
    // The pauses run 5, 10, 20 and so on up to 640 ms, then stay at 1 s; a successful accept
    // resets them.
    retryDelay = retryDelay.count() == 0 ? std::chrono::milliseconds(firstAcceptRetry)
                                         : std::min<std::chrono::milliseconds>(retryDelay * 2, lastAcceptRetry);
    retryTimer.expires_after(retryDelay);
    retryTimer.async_wait([this](const error_code& ec) {
        // `stopping` is checked as well, since a timer that expired just before the cancel still
        // reports no error.
        if (!ec && !stopping) acceptNext();
    });
}

void HttpServer::State::startConnection(tcp::socket socket) {
    std::lock_guard lock(mu);
    // Threads of connections that have ended are joined here, so they never pile up.
    for (auto it = connections.begin(); it != connections.end();) {
        if (!it->finished) {
            ++it;
            continue;
        }
        // Joining under `mu` cannot deadlock: a thread sets `finished` in its last locked section,
        // so once the flag is seen here it no longer needs the lock.
        it->thread.join();
        it = connections.erase(it);
    }
    if (shuttingDown) return;
    // An answer can take two writes (a "100 Continue" first): keep the second from waiting on Nagle.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    // The entry is in the list before its thread starts; if the start fails, removing the entry
    // closes the socket.
    Connection& conn = connections.emplace_back(*this, std::move(socket));
    try {
        conn.thread = std::thread([this, &conn] { runConnection(conn); });
    } catch (const std::exception& e) {
        serviceLog("lua: admin server: start connection task: {}", e.what());
        connections.pop_back();
    }
}

void HttpServer::State::runConnection(Connection& conn) {
    serveConnection(conn.socket, handler, conn);
    std::lock_guard lock(mu);
    // Closed under the lock: shutdown must never reach a descriptor number that was reused.
    error_code ignored;
    conn.socket.close(ignored);
    conn.finished = true;
    allFinished.notify_all();
}

// Must not be called from a request handler, whose own connection it would wait for.
void HttpServer::State::shutdown() {
    std::call_once(shutdownOnce, [this] {
        {
            std::lock_guard lock(mu);
            shuttingDown = true;
            for (Connection& conn : connections) {
                // Ends the blocked header read but leaves the descriptor open; the connection's
                // own thread closes it.
                if (conn.idle && !conn.finished) ::shutdown(conn.fd, SHUT_RDWR);
            }
        }
        asio::post(io, [this] {
            stopping = true;
            error_code ignored;
            acceptor.close(ignored);
            retryTimer.cancel();
        });
        // Joined before `mu` is taken, because the accept thread may need that lock in
        // startConnection. After the join no connection can be added, so the wait below covers
        // them all.
        if (acceptThread.joinable()) acceptThread.join();
        std::unique_lock lock(mu);
        allFinished.wait(lock, [this] {
            return std::all_of(connections.begin(), connections.end(), [](const Connection& c) { return c.finished; });
        });
        for (Connection& conn : connections) conn.thread.join();
        connections.clear();
    });
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(int port, RequestHandler handler) {
    auto state = std::make_unique<State>(std::move(handler));
    if (Status s = state->listen(port); !s) return fail(s.error());
    // Queued before the thread starts, as io.run() returns at once when it has no work.
    state->acceptNext();
    State* raw = state.get();
    raw->acceptThread = std::thread([raw] {
        try {
            raw->io.run();
        } catch (const std::exception& e) {
            serviceLog("lua: admin server: {}", e.what());
        }
    });
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() = default;

// Needs no lock: the port is set before `start` returns and does not change afterwards.
std::uint16_t HttpServer::port() const { return state_->port; }

void HttpServer::shutdown() { state_->shutdown(); }

}  // namespace kl
