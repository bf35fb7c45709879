/*
 * Tests the HTTP server through raw sockets, where exact bytes, keep-alive and closing can be
 * seen. The fixture registers a few small routes on a router and starts a server that passes it
 * each request. One route blocks on a Gate, so a test can hold a request in flight, look at what
 * the server does meanwhile, then let it finish. The later tests cover stalled clients, shutdown,
 * faults and ports that cannot be bound.
 */
#include "admin/http_server.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "admin/answers.hpp"
#include "admin/router.hpp"
#include "http_raw_client.hpp"

namespace kl {
namespace {

using namespace std::chrono_literals;
// Limits the waits in this file, so that a broken server fails a test instead of hanging it.
constexpr auto deadline = 20s;

// A latch a handler waits on, so a test decides when a request in flight may finish.
class Gate {
public:
    // There is no way to close it again: once open, later requests pass straight through.
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }
    // Counts entries rather than setting a flag, so a test can wait until several handlers are
    // inside.
    void markEntered() {
        std::lock_guard lock(mu_);
        ++entered_;
        cv_.notify_all();
    }
    // False if the gate was still shut at the deadline.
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

class HttpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        router_.handle("GET", "/hello", [](const Request&, Response& res) {
            writeJSON(res, PlainValue(PlainObject{{"greeting", "<hi>"}}));
        });
        router_.handle("POST", "/slow", [this](const Request&, Response& res) {
            // Reports its arrival before blocking, so a test returning from waitEntered knows that
            // the request is in flight. The result of waitOpen is ignored: after 20 s the handler
            // answers anyway.
            gate_.markEntered();
            gate_.waitOpen();
            // Set before the answer is made, so the shutdown test can tell whether the handler got
            // this far first.
            slowDone_ = true;
            writeNoContent(res);
        });
        router_.handle("PUT", "/echo", [](const Request& req, Response& res) {
            // `?limit=10` reads at most 10 bytes; without the parameter the body is read whole.
            const std::size_t limit = req.queryValue("limit").empty() ? noBodyLimit : std::stoul(std::string(req.queryValue("limit")));
            auto body = req.body(limit);
            if (!body) return writeError(res, 400, body.error().message());
            // Answers with the size read and the first 8 bytes, so "hello" comes back as "5:hello"
            // and a large body gives a short answer.
            res.body = fmt::format("{}:{}", body->size(), body->substr(0, 8));
        });
        router_.handle("GET", "/throw", [](const Request&, Response&) { throw std::runtime_error("boom"); });
        router_.handle("GET", "/stale-length", [](const Request&, Response& res) {
            // A wrong length on purpose: sent as it is, it would leave the client waiting for 994
            // bytes more than the 5 of the body.
            res.headers.set(boost::beast::http::field::content_length, "999");
            res.body = "short";
        });
        auto server = HttpServer::start(0, [this](Request& req, Response& res) { router_.serve(req, res); });
        ASSERT_TRUE(server) << server.error().message();
        server_ = std::move(*server);
        port_ = server_->port();
    }

    Router router_;
    Gate gate_;
    std::atomic<bool> slowDone_{false};
    // Declared after the router, gate and flag that its handlers use, so it is destroyed before
    // them.
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(HttpServerTest, AnswersSeveralRequestsOnOneConnection) {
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
    // The length is counted from the body, and the handler's 999 is gone.
    EXPECT_EQ(stale.header("content-length"), "5");

    client.send(test::requestText("GET", "/hello", port_, "Connection: close\r\n"));
    EXPECT_FALSE(client.read().keepAlive);
    EXPECT_TRUE(client.closedByServer());
}

TEST_F(HttpServerTest, NoContentHasNoLengthAndNoBody) {
    // Opened beforehand, so /slow answers at once; here it just serves as a route without content.
    gate_.open();
    test::RawClient client(port_);
    client.send(test::requestText("POST", "/slow", port_));
    // Read as raw text because the absence of a header is what counts. A 204 ends with its header,
    // so a length or body would upset the next answer.
    const std::string raw = client.readUntil("\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 204")) << raw;
    EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
    // The connection goes on with the next request right after the header.
    client.send(test::requestText("GET", "/hello", port_));
    EXPECT_EQ(client.read().status, 200);
}

TEST_F(HttpServerTest, BodiesAreReadOnDemandAndTheRestIsDiscarded) {
    const std::string big(3 * 1024 * 1024, 'x');
    test::RawClient client(port_);
    // The handler reads 10 bytes; the other 3 MiB are discarded and the connection stays usable.
    client.send(test::requestText("PUT", "/echo?limit=10", port_, {}, big));
    // Reaching the limit is no error: the handler gets the first 10 bytes.
    EXPECT_EQ(client.read().body, "10:xxxxxxxx");
    client.send(test::requestText("PUT", "/echo", port_, {}, "{\"content\":1}"));
    EXPECT_EQ(client.read().body, "13:{\"conten");
    // A body sent to a route that never reads it does not leak into the next request.
    client.send(test::requestText("GET", "/hello", port_, {}, "GET /nosuch HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.read().status, 200);
    client.send(test::requestText("GET", "/hello", port_));
    // Had the leftover body been parsed as a request, this would be the answer for /nosuch, which
    // has no route, and not a 200.
    EXPECT_EQ(client.read().status, 200);

    // Chunked bodies are read as well.
    client.send(fmt::format("PUT /echo HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n"
                            "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
    // Chunks of 3 and 2 bytes arrive joined, without their size lines.
    EXPECT_EQ(client.read().body, "5:abcde");
}

TEST_F(HttpServerTest, ContinuesAClientThatWaitsBeforeSendingItsBody) {
    test::RawClient client(port_);
    // Announces 5 bytes but sends the header alone, as a client does that waits for permission.
    client.send(test::requestText("PUT", "/echo", port_, "Expect: 100-continue\r\nContent-Length: 5\r\n"));
    EXPECT_EQ(client.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    client.send("hello");
    EXPECT_EQ(client.read().body, "5:hello");

    // A handler that answers without reading gets no "100 Continue" sent and the connection ends.
    test::RawClient other(port_);
    other.send(test::requestText("GET", "/hello", port_, "Expect: 100-continue\r\nContent-Length: 5\r\n"));
    const test::RawAnswer answer = other.read();
    EXPECT_EQ(answer.status, 200);
    // The announced 5 bytes may or may not still come, so the server could not tell where a next
    // request starts.
    EXPECT_FALSE(answer.keepAlive);
    EXPECT_TRUE(other.closedByServer());
}

TEST_F(HttpServerTest, StalledAndSlowClientsDoNotHoldUpOthers) {
    test::RawClient stalledHeader(port_);
    stalledHeader.send("GET /hello HTTP/1.1\r\nHost: local");
    test::RawClient stalledBody(port_);
    // 11 of the announced 100 bytes, so a handler that reads the body is left waiting.
    stalledBody.send("PUT /echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nonly a part");
    test::RawClient slow(port_);
    slow.send(test::requestText("POST", "/slow", port_));
    // Makes sure that the slow request really occupies its handler before the next one is tried.
    ASSERT_TRUE(gate_.waitEntered());

    EXPECT_EQ(test::exchange(port_, "GET", "/hello").status, 200);

    gate_.open();
    EXPECT_EQ(slow.read().status, 204);
}

TEST_F(HttpServerTest, ShutdownClosesIdleConnectionsAndWaitsForRequestsInFlight) {
    test::RawClient idle(port_);
    idle.send(test::requestText("GET", "/hello", port_));
    // Reading the answer first makes this connection idle, waiting for a second request.
    ASSERT_EQ(idle.read().status, 200);
    test::RawClient stalledHeader(port_);
    stalledHeader.send("GET /hello HTTP/1.1\r\nHost: local");
    test::RawClient inFlight(port_);
    inFlight.send(test::requestText("POST", "/slow", port_));
    ASSERT_TRUE(gate_.waitEntered());

    std::atomic<bool> returned{false};
    std::atomic<bool> handlerDoneFirst{false};
    // Runs on its own thread because shutdown blocks until the handler is done. The future's
    // destructor waits for that thread, so the flags it writes are declared before it.
    auto shutdown = std::async(std::launch::async, [&] {
        server_->shutdown();
        // Read right after shutdown returns: true means that the handler had finished by then.
        handlerDoneFirst = slowDone_.load();
        returned = true;
    });
    // Connections waiting for a request are closed at once, also one that sent half a header.
    EXPECT_TRUE(idle.closedByServer());
    EXPECT_TRUE(stalledHeader.closedByServer());
    // The two closed connections above show that shutdown has begun, so a false here means it is
    // waiting and not merely late.
    EXPECT_FALSE(returned);  // the handler is still blocked

    gate_.open();
    const test::RawAnswer answer = inFlight.read();
    EXPECT_EQ(answer.status, 204);
    // The request in flight still gets its whole answer, which also says that the connection ends.
    EXPECT_FALSE(answer.keepAlive);
    // The future is ready after both flags have been written, so handlerDoneFirst can be read from
    // here on.
    ASSERT_EQ(shutdown.wait_for(deadline), std::future_status::ready);
    EXPECT_TRUE(handlerDoneFirst);

    // Nothing listens any more.
    EXPECT_ANY_THROW(test::RawClient{port_});
    server_->shutdown();  // a second call returns at once
}

TEST_F(HttpServerTest, HandlerFaultsAndMalformedRequestsEndInAnAnswer) {
    const test::RawAnswer fault = test::exchange(port_, "GET", "/throw");
    EXPECT_EQ(fault.status, 500);
    // The client gets a fixed text; the exception's own "boom" is not passed on.
    EXPECT_EQ(fault.body, "internal error — see the service log\n");

    test::RawClient client(port_);
    client.send("NOT A REQUEST\r\n\r\n");
    const test::RawAnswer malformed = client.read();
    EXPECT_EQ(malformed.status, 400);
    EXPECT_TRUE(malformed.body.starts_with("malformed request — ")) << malformed.body;

    // Neither the exception nor the malformed request stops the server.
    EXPECT_EQ(test::exchange(port_, "GET", "/hello").status, 200);
}

TEST(HttpServer, ReportsATakenPort) {
    auto first = HttpServer::start(0, [](Request&, Response&) {});
    ASSERT_TRUE(first) << first.error().message();
    // `first` stays in scope and keeps its port, so the second start must fail to bind it.
    const std::uint16_t port = (*first)->port();
    auto second = HttpServer::start(port, [](Request&, Response&) {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              fmt::format("admin listen: listen tcp 127.0.0.1:{}: bind: address already in use", port));

    // Ports end at 65535. The message has to name 70000 itself, so the number must not be cut to
    // 16 bits on the way, which would make it 4464.
    auto invalid = HttpServer::start(70000, [](Request&, Response&) {});
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message(), "admin listen: listen tcp 127.0.0.1:70000: invalid port");
}

}  // namespace
}  // namespace kl
