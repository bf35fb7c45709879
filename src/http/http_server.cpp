#include "http/http_server.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <fmt/format.h>

#include "common/log.hpp"
#include "http/http_session.hpp"
#include "http/session_set.hpp"
#include "http/worker_pool.hpp"

namespace kl {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto firstAcceptRetry = std::chrono::milliseconds(5);
constexpr auto lastAcceptRetry = std::chrono::seconds(1);
// How long answers of handlers that outlasted the grace may take to write, and how long closing
// may take once its strand runs (immediate unless an I/O thread is busy).
constexpr auto closingBound = std::chrono::seconds(1);

// Running out of descriptors or memory passes once connections close: accepting is retried
// with a growing pause instead of taking the API down.
bool isTransientAcceptError(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec.value() == ENFILE;
}

std::string listenAddress(int port) { return fmt::format("127.0.0.1:{}", port); }

template <class Visit>
void postToSessions(const SessionSet& sessions, Visit visit) {
    for (const std::weak_ptr<HttpSession>& weak : sessions.open()) {
        auto session = weak.lock();
        if (!session) continue;
        asio::post(session->executor(), [weak, visit] {
            if (auto alive = weak.lock()) visit(*alive);
        });
    }
}

}  // namespace

// Members are destroyed in reverse order: the acceptor and its timer before the io_context
// they belong to, and the io_context (with any handler it still holds) last.
struct HttpServer::State {
    explicit State(const HttpServerOptions& opts)
        : options(opts), io(static_cast<int>(std::max<std::size_t>(opts.ioThreads, 1))) {}
    ~State() { shutdown(); }

    Status listen(int port);
    void startThreads();
    void runIo();
    void acceptNext();
    void onAccept(const error_code& ec, tcp::socket socket);
    void retryAccept();
    void shutdown();

    const HttpServerOptions options;
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::shared_ptr<SessionContext> context;
    asio::strand<asio::io_context::executor_type> acceptStrand = asio::make_strand(io);
    tcp::acceptor acceptor{acceptStrand};
    asio::steady_timer retryTimer{acceptStrand};
    std::chrono::milliseconds retryDelay{0};
    bool stopping = false;  // on the accept strand: shutdown has closed the acceptor
    std::uint16_t port = 0;
    std::vector<std::thread> ioThreads;
    std::once_flag shutdownOnce;
};

Status HttpServer::State::listen(int requested) {
    const std::string address = listenAddress(requested);
    const auto failure = [&](std::string_view step, const error_code& ec) {
        return fail(Error::fromErrno(fmt::format("listen tcp {}:", address), step, ec.value()).wrap("admin listen"));
    };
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

void HttpServer::State::startThreads() {
    const std::size_t count = std::max<std::size_t>(options.ioThreads, 1);
    for (std::size_t i = 0; i < count; ++i) ioThreads.emplace_back([this] { runIo(); });
}

// A fault that escapes a handler is logged and serving goes on: it concerns one connection.
void HttpServer::State::runIo() {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& e) {
            serviceLog("lua: admin server: {}", e.what());
        } catch (...) {
            serviceLog("lua: admin server: unknown exception");
        }
    }
}

void HttpServer::State::acceptNext() {
    // Each connection gets a strand of its own, so its steps never run at once on two threads.
    acceptor.async_accept(asio::make_strand(io),
                          [this](const error_code& ec, tcp::socket socket) { onAccept(ec, std::move(socket)); });
}

void HttpServer::State::onAccept(const error_code& ec, tcp::socket socket) {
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
    // An answer can take two writes (a "100 Continue" first): keep the second from waiting on Nagle.
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    std::make_shared<HttpSession>(std::move(socket), context)->start();
    acceptNext();
}

void HttpServer::State::retryAccept() {
    retryDelay = retryDelay.count() == 0 ? std::chrono::milliseconds(firstAcceptRetry)
                                         : std::min<std::chrono::milliseconds>(retryDelay * 2, lastAcceptRetry);
    retryTimer.expires_after(retryDelay);
    retryTimer.async_wait([this](const error_code& ec) {
        if (!ec && !stopping) acceptNext();
    });
}

void HttpServer::State::shutdown() {
    std::call_once(shutdownOnce, [this] {
        if (!context) return;  // never started
        SessionSet& sessions = *context->sessions;
        sessions.beginShutdown();
        asio::post(acceptStrand, [this] {
            stopping = true;
            error_code ignored;
            acceptor.close(ignored);
            retryTimer.cancel();
        });
        postToSessions(sessions, [](HttpSession& s) { s.closeIfIdle(); });
        if (!sessions.waitEmpty(options.shutdownGrace)) {
            postToSessions(sessions, [](HttpSession& s) { s.closeUnlessHandling(); });
        }
        // Handlers already running finish and their answers go out, as the service waits for
        // them anyway; queued ones are dropped with their connections.
        context->workers.stop();
        if (!sessions.waitEmpty(closingBound)) {
            postToSessions(sessions, [](HttpSession& s) { s.close(); });
            sessions.waitEmpty(closingBound);
        }
        work.reset();
        io.stop();
        for (std::thread& t : ioThreads) t.join();
    });
}

Result<std::unique_ptr<HttpServer>> HttpServer::bind(int port, const HttpServerOptions& options) {
    auto state = std::make_unique<State>(options);
    if (Status s = state->listen(port); !s) return fail(s.error());
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

Result<std::unique_ptr<HttpServer>> HttpServer::start(int port, std::shared_ptr<const Router> router,
                                                      const HttpServerOptions& options) {
    auto server = bind(port, options);
    if (!server) return fail(server.error());
    (*server)->serve(std::move(router));
    return server;
}

void HttpServer::serve(std::shared_ptr<const Router> router) {
    State& state = *state_;
    if (state.context) return;
    state.context = std::make_shared<SessionContext>(SessionContext{
        .router = std::move(router),
        .workers = {.read = std::make_shared<WorkerPool>(state.options.readers, state.options.queuedRequests),
                    .blocking = std::make_shared<WorkerPool>(state.options.workers, state.options.queuedRequests),
                    .testRun = std::make_shared<WorkerPool>(state.options.testRunners, state.options.queuedTestRuns)},
        .sessions = std::make_shared<SessionSet>(),
        .limits = state.options.limits,
        .maxBodyBytes = state.options.maxBodyBytes,
        .tokens = state.options.tokens,
    });
    asio::post(state.acceptStrand, [raw = &state] { raw->acceptNext(); });
    state.startThreads();
}

HttpServer::HttpServer(std::unique_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() = default;

std::uint16_t HttpServer::port() const { return state_->port; }

std::size_t HttpServer::openConnections() const {
    return state_->context ? state_->context->sessions->size() : 0;
}

void HttpServer::shutdown() { state_->shutdown(); }

}  // namespace kl
