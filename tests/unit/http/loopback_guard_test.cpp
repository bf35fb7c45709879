#include "http/loopback_guard.hpp"

#include <atomic>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "http/answers.hpp"
#include "http/http_server.hpp"
#include "http/router.hpp"
#include "support/http_raw_client.hpp"

namespace kl {
namespace {

TEST(LoopbackGuard, RecognisesLoopbackHosts) {
    for (const char* host : {"127.0.0.1", "127.0.0.1:8080", "localhost", "LocalHost:1", "[::1]", "[::1]:8080",
                             "localhost:"}) {
        EXPECT_TRUE(isLoopbackHost(host)) << host;
    }
    for (const char* host : {"evil.example", "evil.example:8080", "127.0.0.2", "localhost.", "localhost.evil.example",
                             "[::2]", "[::1", "localhost:80x", "localhost:8080:1", "127.0.0.1@evil.example", "", "::1"}) {
        EXPECT_FALSE(isLoopbackHost(host)) << host;
    }
}

TEST(LoopbackGuard, OnlyTheAdminApisOwnOriginIsAccepted) {
    for (const char* origin : {"http://127.0.0.1:8091", "http://localhost:8091"}) {
        EXPECT_TRUE(isOwnOrigin(origin, 8091)) << origin;
    }
    // Another app on this machine, another scheme, host spelling, or anything past the port.
    for (const char* origin : {"http://127.0.0.1:3000", "http://localhost:80910", "http://localhost:809",
                               "https://127.0.0.1:8091", "http://[::1]:8091", "http://LOCALHOST:8091",
                               "http://127.0.0.1:8091/", "http://127.0.0.1", "http://localhost", "null", "",
                               "http://localhost:8091@evil.example", "http://evil.example"}) {
        EXPECT_FALSE(isOwnOrigin(origin, 8091)) << origin;
    }
    // A browser leaves out the default port; so does the origin it sends.
    EXPECT_TRUE(isOwnOrigin("http://localhost", 80));
    EXPECT_FALSE(isOwnOrigin("http://localhost:80", 80));
}

TEST(LoopbackGuard, RequiresHostOnHttp11Only) {
    boost::beast::http::fields none;
    ASSERT_TRUE(checkLoopback(none, 11, 8091));
    EXPECT_EQ(checkLoopback(none, 11, 8091)->status, 400u);
    EXPECT_FALSE(checkLoopback(none, 10, 8091));

    boost::beast::http::fields twice;
    twice.insert(boost::beast::http::field::host, "localhost");
    twice.insert(boost::beast::http::field::host, "evil.example");
    ASSERT_TRUE(checkLoopback(twice, 11, 8091));
    EXPECT_EQ(checkLoopback(twice, 11, 8091)->status, 400u);
}

// The guard in front of a real server: a read route and a write route whose handlers count
// the requests that reach them.
class GuardedServer : public ::testing::Test {
protected:
    void SetUp() override {
        auto router = std::make_shared<Router>();
        router->handle("GET", "/logics", [this](const Request&, Response& res) {
            ++reached_;
            writeJsonAnswer(res, PlainValue(PlainArray{}));
        });
        router->handle(
            "POST", "/logics/{name}/start",
            [this](const Request&, Response& res) {
                ++reached_;
                writeNoContent(res);
            },
            {.kind = HandlerKind::blocking, .bodyLimit = noBody});
        auto server = HttpServer::start(0, std::move(router));
        ASSERT_TRUE(server) << server.error().message();
        server_ = std::move(*server);
        port_ = server_->port();
    }

    std::string hostLine(std::string_view host) { return fmt::format("Host: {}\r\n", host); }

    test::RawAnswer send(std::string_view method, std::string_view target, std::string_view headers) {
        test::RawClient client(port_);
        client.send(fmt::format("{} {} HTTP/1.1\r\n{}Content-Length: 0\r\n\r\n", method, target, headers));
        return client.read();
    }

    std::atomic<int> reached_{0};
    std::unique_ptr<HttpServer> server_;
    std::uint16_t port_ = 0;
};

TEST_F(GuardedServer, RefusesForeignHostsAndOriginsBeforeRouting) {
    struct Case {
        std::string headers;
        std::string message;
    };
    const std::vector<Case> refused = {
        {hostLine("evil.example"),
         "forbidden host \"evil.example\" — the admin API answers only requests addressed to a loopback host\n"},
        {hostLine(fmt::format("evil.example:{}", port_)),
         fmt::format("forbidden host \"evil.example:{}\" — the admin API answers only requests addressed to a "
                     "loopback host\n",
                     port_)},
        {hostLine("127.0.0.1") + "Origin: http://evil.example\r\n",
         "forbidden origin \"http://evil.example\" — the admin API answers only requests from its own console\n"},
        {hostLine("localhost") + "Origin: null\r\n",
         "forbidden origin \"null\" — the admin API answers only requests from its own console\n"},
        // Another web app on this machine, served from a loopback port of its own.
        {hostLine("127.0.0.1") + "Origin: http://127.0.0.1:3000\r\n",
         "forbidden origin \"http://127.0.0.1:3000\" — the admin API answers only requests from its own console\n"},
    };
    for (const Case& c : refused) {
        for (const auto& [method, target] : {std::pair{"GET", "/logics"}, std::pair{"POST", "/logics/a/start"},
                                             std::pair{"GET", "/nosuch"}, std::pair{"GET", "/logics/./x"}}) {
            SCOPED_TRACE(c.headers + method + " " + target);
            const test::RawAnswer answer = send(method, target, c.headers);
            EXPECT_EQ(answer.status, 403);
            EXPECT_EQ(answer.body, c.message);
            EXPECT_EQ(answer.header("content-type"), "text/plain; charset=utf-8");
        }
    }
    EXPECT_EQ(reached_, 0);
}

TEST_F(GuardedServer, LetsLoopbackRequestsThrough) {
    const std::vector<std::string> accepted = {
        hostLine(fmt::format("127.0.0.1:{}", port_)),
        hostLine(fmt::format("localhost:{}", port_)),
        hostLine(fmt::format("[::1]:{}", port_)),
        hostLine("localhost") + fmt::format("Origin: http://localhost:{}\r\n", port_),
        hostLine(fmt::format("127.0.0.1:{}", port_)) + fmt::format("Origin: http://127.0.0.1:{}\r\n", port_),
    };
    for (const std::string& headers : accepted) {
        SCOPED_TRACE(headers);
        EXPECT_EQ(send("GET", "/logics", headers).status, 200);
        EXPECT_EQ(send("POST", "/logics/a/start", headers).status, 204);
    }
    EXPECT_EQ(reached_, 2 * static_cast<int>(accepted.size()));

    // HTTP/1.0 without Host cannot come from a browser; HTTP/1.1 without Host is malformed.
    test::RawClient old(port_);
    old.send("GET /logics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(old.read().status, 200);
    const test::RawAnswer noHost = send("GET", "/logics", "");
    EXPECT_EQ(noHost.status, 400);
    EXPECT_EQ(noHost.body, "missing Host header — an HTTP/1.1 request must name its host\n");
}

}  // namespace
}  // namespace kl
