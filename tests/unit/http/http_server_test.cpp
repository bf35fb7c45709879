#include "http/http_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/answers.hpp"
#include "http/router.hpp"
#include "support/eventually.hpp"
#include "support/http_raw_client.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
using harness::eventually;
constexpr auto deadline = 20s;
constexpr std::size_t bigAnswerBytes = 16 << 20;  // far more than the socket buffers hold
constexpr int smallReceiveBuffer = 4096;

// A latch a handler waits on, so a test decides when a request in flight may finish.
class Gate {
public:
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    void markEntered() {
        std::lock_guard lock(mu_);
        ++entered_;
        cv_.notify_all();
    }
    bool waitOpen() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, deadline, [&] { return open_; });
    }
    bool waitEntered(int count = 1) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, deadline, [&] { return entered_ >= count; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
    int entered_ = 0;
};

HttpServerOptions testOptions() {
    HttpServerOptions options;
    options.maxBodyBytes = 4 << 20;
    options.shutdownGrace = deadline;
    return options;
}

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        bigBody_.assign(bigAnswerBytes, 'b');
        auto router = std::make_shared<Router>();
        router->handle(
            "GET", "/hello",
            [](const Request&, Response& res) { writeJsonAnswer(res, PlainValue(PlainObject{{"greeting", "<hi>"}})); },
            {.kind = HandlerKind::quick, .bodyLimit = noBody});
        router->handle(
            "POST", "/slow",
            [this](const Request&, Response& res) {
                gate_.markEntered();
                gate_.waitOpen();
                slowDone_ = true;
                writeNoContent(res);
            },
            {.kind = HandlerKind::blocking, .bodyLimit = noBody});
        const Handler echo = [](const Request& req, Response& res) {
            res.body = fmt::format("{}:{}", req.body.size(), req.body.substr(0, 8));
        };
        router->handle("PUT", "/echo", echo);
        router->handle("PUT", "/echo10", echo, {.kind = HandlerKind::quick, .bodyLimit = 10});
        router->handle("GET", "/big", [this](const Request&, Response& res) { res.body = bigBody_; });
        router->handle("GET", "/throw", [](const Request&, Response&) { throw std::runtime_error("boom"); });
        router->handle("GET", "/stale-length", [](const Request&, Response& res) {
            res.headers.set(boost::beast::http::field::content_length, "999");
            res.body = "short";
        });
        router_ = std::move(router);
    }

    void start(const HttpServerOptions& options = testOptions()) {
        auto server = HttpServer::start(0, router_, options);
        ASSERT_TRUE(server) << server.error().message();
        server_ = std::move(*server);
        port_ = server_->port();
    }

    // A shutdown called on a thread of its own, noting whether the slow handler had finished by
    // the time it returned.
    struct ShutdownInBackground {
        std::atomic<bool> returned{false};
        std::atomic<bool> handlerDoneFirst{false};
        std::future<void> finished;
    };
    void shutdownInBackground(ShutdownInBackground& shutdown) {
        shutdown.finished = std::async(std::launch::async, [&] {
            server_->shutdown();
            shutdown.handlerDoneFirst = slowDone_.load();
            shutdown.returned = true;
        });
    }

    std::string bigBody_;
    std::shared_ptr<const Router> router_;
    Gate gate_;
    std::atomic<bool> slowDone_{false};
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, AnswersSeveralRequestsOnOneConnection) {
    start();
    test::RawClient client(port_);
    client.send(test::requestText("GET", "/hello", port_));
    const test::RawAnswer first = client.read();
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"greeting\":\"\\u003chi\\u003e\"}\n");
    EXPECT_EQ(first.header("content-type"), "application/json");
    EXPECT_TRUE(first.keepAlive);

    // Two pipelined requests, the first one a HEAD: no body, but the length a GET would have.
    client.send(test::requestText("HEAD", "/hello", port_) + test::requestText("GET", "/stale-length", port_));
    const test::RawAnswer head = client.read(true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
    const test::RawAnswer stale = client.read();
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body, "short");
    EXPECT_EQ(stale.header("content-length"), "5");

    // HTTP/1.0 closes unless asked to keep the connection.
    client.send("GET /hello HTTP/1.0\r\nConnection: keep-alive\r\n\r\n");
    const test::RawAnswer old = client.read();
    EXPECT_EQ(old.status, 200);
    EXPECT_TRUE(old.keepAlive);

    client.send(test::requestText("GET", "/hello", port_, "Connection: close\r\n"));
    EXPECT_FALSE(client.read().keepAlive);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, NoContentHasNoLengthAndNoBody) {
    start();
    gate_.open();
    test::RawClient client(port_);
    client.send(test::requestText("POST", "/slow", port_));
    const std::string raw = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 204")) << raw;
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
    // The connection goes on with the next request right after the header.
    client.send(test::requestText("GET", "/hello", port_));
    EXPECT_EQ(client.read().status, 200);
}

TEST_F(HttpServerTest, BodiesAreKeptUpToTheRouteLimitAndTheRestIsDropped) {
    start();
    const std::string big(3 * 1024 * 1024, 'x');
    test::RawClient client(port_);
    // The route keeps 10 bytes; the other 3 MiB are read and dropped, and the connection stays usable.
    client.send(test::requestText("PUT", "/echo10", port_, {}, big));
    EXPECT_EQ(client.read().body, "10:xxxxxxxx");
    client.send(test::requestText("PUT", "/echo", port_, {}, big));
    EXPECT_EQ(client.read().body, fmt::format("{}:xxxxxxxx", big.size()));
    // A body sent to a route that takes none does not leak into the next request.
    client.send(test::requestText("GET", "/hello", port_, {}, "GET /nosuch HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read().status, 200);
    client.send(test::requestText("GET", "/hello", port_));
    EXPECT_EQ(client.read().status, 200);

    // Chunked bodies are read as well.
    client.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    EXPECT_EQ(client.read().body, "5:abcde");
}

TEST_F(HttpServerTest, BodiesBeyondTheServerCapAreRefused) {
    HttpServerOptions options = testOptions();
    options.maxBodyBytes = 1024;
    start(options);
    const std::string tooLarge = "request body too large — the admin API takes at most 1024 bytes\n";

    // An announced length is refused before any of the body is read, whatever the route.
    for (const char* target : {"/echo", "/echo10"}) {
        test::RawClient client(port_);
        client.send(test::requestText("PUT", target, port_, "Content-Length: 1025\r\n"));
        const test::RawAnswer answer = client.read();
        EXPECT_EQ(answer.status, 413) << target;
        EXPECT_EQ(answer.body, tooLarge);
        EXPECT_FALSE(answer.keepAlive);
        EXPECT_TRUE(client.closedByServer());
    }

    // A chunked body is refused once it passes the cap.
    test::RawClient chunked(port_);
    const std::string chunk(600, 'c');
    chunked.send(fmt::format("PUT /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                             "258\r\n{}\r\n258\r\n{}\r\n0\r\n\r\n",
                             chunk, chunk));
    const test::RawAnswer refused = chunked.read();
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.body, tooLarge);

    // Exactly the cap is fine.
    EXPECT_EQ(test::exchange(port_, "PUT", "/echo", {}, std::string(1024, 'y')).body, "1024:yyyyyyyy");
}

TEST_F(HttpServerTest, ContinuesAClientThatWaitsBeforeSendingItsBody) {
    start();
    test::RawClient client(port_);
    client.send(test::requestText("PUT", "/echo", port_, "Expect: 100-continue\r\nContent-Length: 5\r\n"));
    EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hello");
    EXPECT_EQ(client.read().body, "5:hello");

    // A route that takes no body gets no "100 Continue" sent; the answer ends the connection.
    test::RawClient other(port_);
    other.send(test::requestText("GET", "/hello", port_, "Expect: 100-continue\r\nContent-Length: 5\r\n"));
    const test::RawAnswer answer = other.read();
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.keepAlive);
    EXPECT_TRUE(other.closedByServer());
}

// Each row shortens one phase's limit and stalls a connection in every phase: only the one in
// that phase is closed, and the server goes on answering others meanwhile.
TEST_F(HttpServerTest, AConnectionStalledInAPhaseIsClosedAfterThatPhasesLimit) {
    constexpr auto shortLimit = 500ms;
    constexpr auto longLimit = 120s;
    enum class Phase { head, body, write, idle };
    struct Case {
        const char* name;
        Phase phase;
    };
    const Case cases[] = {{"head", Phase::head}, {"body", Phase::body}, {"write", Phase::write}, {"idle", Phase::idle}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpServerOptions options = testOptions();
        options.shutdownGrace = 100ms;  // the stalls of this row end with it
        options.limits = HttpLimits{.header = c.phase == Phase::head ? shortLimit : longLimit,
                                    .body = c.phase == Phase::body ? shortLimit : longLimit,
                                    .write = c.phase == Phase::write ? shortLimit : longLimit,
                                    .idle = c.phase == Phase::idle ? shortLimit : longLimit};
        start(options);

        test::RawClient head(port_);
        head.send("GET /hello HTTP/1.1\r\nHost: local");
        test::RawClient body(port_);
        body.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly a part");
        test::RawClient idle(port_);
        idle.send(test::requestText("GET", "/hello", port_));
        ASSERT_EQ(idle.read().status, 200);
        std::optional<test::RawClient> writer;
        if (c.phase == Phase::write) {
            writer.emplace(port_, smallReceiveBuffer);
            writer->send(test::requestText("GET", "/big", port_));
        }
        const std::size_t stalled = c.phase == Phase::write ? 4 : 3;
        ASSERT_TRUE(eventually([&] { return server_->openConnections() == stalled; }));

        EXPECT_EQ(test::exchange(port_, "GET", "/hello").status, 200);
        ASSERT_TRUE(eventually([&] { return server_->openConnections() == stalled - 1; }));
        switch (c.phase) {
            case Phase::head:
                EXPECT_TRUE(head.closedByServer());
                break;
            case Phase::body:
                EXPECT_TRUE(body.closedByServer());
                break;
            case Phase::idle:
                EXPECT_TRUE(idle.closedByServer());
                break;
            case Phase::write: {
                // What the socket buffers held arrives, then the end: never the whole answer.
                const long long got = writer->readUntilClosed();
                EXPECT_GE(got, 0);
                EXPECT_LT(got, static_cast<long long>(bigAnswerBytes));
                break;
            }
        }
        if (c.phase != Phase::head) {
            EXPECT_TRUE(head.quietAndOpen());
        }
        if (c.phase != Phase::body) {
            EXPECT_TRUE(body.quietAndOpen());
        }
        if (c.phase != Phase::idle) {
            EXPECT_TRUE(idle.quietAndOpen());
        }
        server_.reset();
    }
}

TEST_F(HttpServerTest, ASlowBlockingHandlerDelaysNoRead) {
    HttpServerOptions options = testOptions();
    options.workers = 2;
    start(options);
    // Every worker is taken by a handler that waits for the gate.
    test::RawClient slow1(port_);
    slow1.send(test::requestText("POST", "/slow", port_));
    test::RawClient slow2(port_);
    slow2.send(test::requestText("POST", "/slow", port_));
    ASSERT_TRUE(gate_.waitEntered(2));

    EXPECT_EQ(test::exchange(port_, "GET", "/hello").status, 200);
    EXPECT_EQ(test::exchange(port_, "PUT", "/echo", {}, "abc").body, "3:abc");

    gate_.open();
    EXPECT_EQ(slow1.read().status, 204);
    EXPECT_EQ(slow2.read().status, 204);
}

TEST_F(HttpServerTest, AFullWorkerQueueIsAnswered503) {
    HttpServerOptions options = testOptions();
    options.workers = 1;
    options.queuedRequests = 1;
    start(options);
    test::RawClient running(port_);
    running.send(test::requestText("POST", "/slow", port_));
    ASSERT_TRUE(gate_.waitEntered());

    // One of the next two waits in the queue; the other finds it full and is answered at once.
    test::RawClient a(port_);
    test::RawClient b(port_);
    a.send(test::requestText("POST", "/slow", port_));
    b.send(test::requestText("POST", "/slow", port_));
    auto answerA = std::async(std::launch::async, [&] { return a.read(); });
    auto answerB = std::async(std::launch::async, [&] { return b.read(); });
    const auto ready = [](std::future<test::RawAnswer>& f) { return f.wait_for(0s) == std::future_status::ready; };
    ASSERT_TRUE(eventually([&] { return ready(answerA) || ready(answerB); }));
    auto& refusedFuture = ready(answerA) ? answerA : answerB;
    auto& queuedFuture = ready(answerA) ? answerB : answerA;
    const test::RawAnswer refused = refusedFuture.get();
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, "server busy — too many requests are waiting for a worker; try again shortly\n");
    EXPECT_EQ(refused.header("retry-after"), "1");
    EXPECT_TRUE(refused.keepAlive);

    gate_.open();
    EXPECT_EQ(running.read().status, 204);
    EXPECT_EQ(queuedFuture.get().status, 204);
}

TEST_F(HttpServerTest, ShutdownClosesWaitingConnectionsAtOnceAndLetsRequestsInFlightFinish) {
    start();
    test::RawClient idle(port_);
    idle.send(test::requestText("GET", "/hello", port_));
    ASSERT_EQ(idle.read().status, 200);
    test::RawClient stalledHeader(port_);
    stalledHeader.send("GET /hello HTTP/1.1\r\nHost: local");
    test::RawClient inFlight(port_);
    inFlight.send(test::requestText("POST", "/slow", port_));
    ASSERT_TRUE(gate_.waitEntered());

    ShutdownInBackground shutdown;
    shutdownInBackground(shutdown);
    // Connections waiting for a request are closed at once, also one that sent half a header.
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(stalledHeader.closedByServer());
    EXPECT_FALSE(shutdown.returned);  // the handler is still blocked, well within the grace

    gate_.open();
    const test::RawAnswer answer = inFlight.read();
    EXPECT_EQ(answer.status, 204);
    EXPECT_FALSE(answer.keepAlive);
    ASSERT_EQ(shutdown.finished.wait_for(deadline), std::future_status::ready);
    EXPECT_TRUE(shutdown.handlerDoneFirst);

    // Nothing listens any more.
    EXPECT_ANY_THROW(test::RawClient{port_});
    server_->shutdown();  // a second call returns at once
}

TEST_F(HttpServerTest, ShutdownClosesWhatOutlastsItsGraceButAnswersHandlersStillRunning) {
    HttpServerOptions options = testOptions();
    options.shutdownGrace = 300ms;
    start(options);
    test::RawClient stalledBody(port_);
    stalledBody.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100000\r\n\r\nonly a part");
    test::RawClient inFlight(port_);
    inFlight.send(test::requestText("POST", "/slow", port_));
    ASSERT_TRUE(gate_.waitEntered());
    test::RawClient writer(port_, smallReceiveBuffer);
    writer.send(test::requestText("GET", "/big", port_));
    ASSERT_TRUE(eventually([&] { return server_->openConnections() == 3; }));

    ShutdownInBackground shutdown;
    shutdownInBackground(shutdown);
    // After the grace the stalled clients are cut off; the request whose handler still runs on
    // a worker keeps its connection.
    ASSERT_TRUE(eventually([&] { return server_->openConnections() == 1; }));
    EXPECT_TRUE(stalledBody.closedByServer());
    const long long got = writer.readUntilClosed();
    EXPECT_GE(got, 0);
    EXPECT_LT(got, static_cast<long long>(bigAnswerBytes));
    EXPECT_TRUE(inFlight.quietAndOpen());
    EXPECT_FALSE(shutdown.returned);

    // The shutdown waits for the handler, and its answer still goes out.
    gate_.open();
    const test::RawAnswer answer = inFlight.read();
    EXPECT_EQ(answer.status, 204);
    EXPECT_FALSE(answer.keepAlive);
    ASSERT_EQ(shutdown.finished.wait_for(deadline), std::future_status::ready);
    EXPECT_TRUE(shutdown.handlerDoneFirst);
}

TEST_F(HttpServerTest, HandlerFaultsAndMalformedRequestsEndInAnAnswer) {
    start();
    const test::RawAnswer fault = test::exchange(port_, "GET", "/throw");
    EXPECT_EQ(fault.status, 500);
    EXPECT_EQ(fault.body, "internal error — see the service log\n");

    test::RawClient client(port_);
    client.send("NOT A REQUEST\r\n\r\n");
    const test::RawAnswer malformed = client.read();
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with("malformed request — ")) << malformed.body;

    test::RawClient badChunk(port_);
    badChunk.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n");
    const test::RawAnswer badBody = badChunk.read();
    EXPECT_EQ(badBody.status, 400);
    EXPECT_TRUE(badBody.body.starts_with("malformed request — ")) << badBody.body;

    EXPECT_EQ(test::exchange(port_, "GET", "/hello").status, 200);
}

// Bound but not yet serving, the port is taken and a client that connects waits in the backlog
// until serving starts; a server that never serves goes away without trouble.
TEST_F(HttpServerTest, AClientOfABoundServerIsAnsweredOnceServingStarts) {
    auto bound = HttpServer::bind(0, testOptions());
    ASSERT_TRUE(bound) << bound.error().message();
    server_ = std::move(*bound);
    port_ = server_->port();
    EXPECT_FALSE(HttpServer::bind(port_));

    auto answer = std::async(std::launch::async, [port = port_] { return test::exchange(port, "GET", "/hello"); });
    EXPECT_EQ(answer.wait_for(100ms), std::future_status::timeout);
    server_->serve(router_);
    EXPECT_EQ(answer.get().status, 200);

    auto idle = HttpServer::bind(0);
    ASSERT_TRUE(idle);
    EXPECT_EQ((*idle)->openConnections(), 0u);
    (*idle)->shutdown();
}

TEST(HttpServer, ReportsATakenPort) {
    const auto router = std::make_shared<const Router>();
    auto first = HttpServer::start(0, router);
    ASSERT_TRUE(first) << first.error().message();
    const std::uint16_t port = (*first)->port();
    auto second = HttpServer::start(port, router);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              fmt::format("admin listen: listen tcp 127.0.0.1:{}: bind: address already in use", port));

    auto invalid = HttpServer::start(70000, router);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "admin listen: listen tcp 127.0.0.1:70000: invalid port");
}

}  // namespace
}  // namespace kl
