#include "hub/hub_dial.hpp"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>

#include "support/test_cert.hpp"
#include "support/test_hub.hpp"

namespace kl {
namespace {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

DialResult runDial(net::io_context& ioc, HubSocket& socket, const std::string& url, DialSettings settings = {},
                   HeaderSet headers = {}) {
    auto parsed = parseHubUrl(url);
    EXPECT_TRUE(parsed);
    std::optional<DialResult> result;
    HubDial::start(socket, *parsed, std::move(headers), std::move(settings), [&](DialResult r) { result = std::move(r); });
    ioc.run();
    ioc.restart();
    EXPECT_TRUE(result.has_value());
    return result.value_or(std::unexpected(DialFailure{Error("no result")}));
}

std::string readOne(net::io_context& ioc, HubSocket& socket) {
    boost::beast::flat_buffer buffer;
    boost::system::error_code result;
    socket.async_read(buffer, [&](boost::system::error_code ec, std::size_t) { result = ec; });
    ioc.run();
    ioc.restart();
    EXPECT_FALSE(result) << result.message();
    return boost::beast::buffers_to_string(buffer.data());
}

// Writes the texts as messages gathered into one flush, the way the writer sends a batch.
void writeGathered(net::io_context& ioc, HubSocket& socket, const std::vector<std::string>& texts) {
    socket.text(true);
    socket.next_layer().gather();
    std::size_t written = 0;
    std::function<void()> next = [&] {
        if (written == texts.size()) {
            socket.next_layer().flush([](boost::system::error_code ec) { EXPECT_FALSE(ec) << ec.message(); });
            return;
        }
        socket.async_write(net::buffer(texts[written]), [&](boost::system::error_code ec, std::size_t) {
            ASSERT_FALSE(ec) << ec.message();
            ++written;
            next();
        });
    };
    next();
    ioc.run();
    ioc.restart();
}

TEST(HubDial, OpensWithTheHeadersAndSendsGatheredMessagesInOrder) {
    test::TestHub hub;
    net::io_context ioc;
    HubSocket socket(ioc.get_executor());
    auto dialed = runDial(ioc, socket, hub.url(), {}, {{"Authorization", "Bearer k"}, {"X-Service-Name", "svc"}});
    ASSERT_TRUE(dialed) << dialed.error().error.message();

    tcp::no_delay noDelay;
    socket.next_layer().socket().get_option(noDelay);
    EXPECT_TRUE(noDelay.value());

    ASSERT_TRUE(hub.waitForConnections(1));
    const auto request = hub.connections()[0].request;
    EXPECT_EQ(request.target, "/ws");
    EXPECT_EQ(request.headers.at("Authorization"), "Bearer k");
    EXPECT_EQ(request.headers.at("X-Service-Name"), "svc");
    EXPECT_EQ(request.headers.at("Host"), "127.0.0.1:" + std::to_string(hub.port()));

    EXPECT_NE(readOne(ioc, socket).find("control.ack"), std::string::npos);
    writeGathered(ioc, socket, {"one", std::string(70000, 'x'), "three"});
    ASSERT_TRUE(hub.waitForMessages(0, 3));
    const auto received = hub.connections()[0].received;
    EXPECT_EQ(received[0], "one");
    EXPECT_EQ(received[1].size(), 70000u);
    EXPECT_EQ(received[2], "three");
}

TEST(HubDial, RefusedUpgradeGivesTheHubsStatus) {
    test::TestHub hub;
    for (int status : {409, 400, 401}) {
        SCOPED_TRACE(status);
        hub.setBehaviour({.refuseStatus = status});
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, hub.url());
        ASSERT_FALSE(dialed);
        EXPECT_EQ(dialed.error().httpStatus, status);
        EXPECT_NE(dialed.error().error.message().find(std::to_string(status)), std::string::npos);
    }
}

TEST(HubDial, TimeLimitAndCancellationEndTheDial) {
    net::io_context ioc;
    // Listening but never accepting: the connection completes in the kernel, the upgrade never does.
    tcp::acceptor silent(ioc, {net::ip::make_address("127.0.0.1"), 0});
    const std::string url = "ws://127.0.0.1:" + std::to_string(silent.local_endpoint().port()) + "/ws";

    {
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, url, {.limit = 200ms});
        ASSERT_FALSE(dialed);
        EXPECT_EQ(dialed.error().error.message(), "timed out after 200ms");
        EXPECT_EQ(dialed.error().httpStatus, 0);
    }
    {
        HubSocket socket(ioc.get_executor());
        std::optional<DialResult> result;
        auto dial = HubDial::start(socket, *parseHubUrl(url), {}, {.limit = 600s},
                                   [&](DialResult r) { result = std::move(r); });
        net::steady_timer soon(ioc, 50ms);
        soon.async_wait([&](auto) { dial->cancel(); });
        const auto started = std::chrono::steady_clock::now();
        ioc.run();
        ioc.restart();
        ASSERT_TRUE(result.has_value());
        EXPECT_FALSE(*result);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    }
}

// A TLS WebSocket server that answers each message with the same text; one connection at a time.
class TlsEchoServer {
public:
    explicit TlsEchoServer(const test::TestCert& cert)
        : context_(net::ssl::context::tls_server), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
        context_.use_certificate_chain(net::buffer(cert.certPem));
        context_.use_private_key(net::buffer(cert.keyPem), net::ssl::context::pem);
        thread_ = std::thread([this] { serve(); });
    }
    ~TlsEchoServer() {
        stopping_ = true;
        tcp::socket wake(ioc_);
        boost::system::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    void serve() {
        while (!stopping_) {
            boost::system::error_code ec;
            tcp::socket socket(ioc_);
            acceptor_.accept(socket, ec);
            if (ec || stopping_) return;
            websocket::stream<net::ssl::stream<tcp::socket>> ws(std::move(socket), context_);
            ws.next_layer().handshake(net::ssl::stream_base::server, ec);
            if (ec) continue;
            ws.accept(ec);
            while (!ec) {
                boost::beast::flat_buffer buffer;
                ws.read(buffer, ec);
                if (!ec) ws.write(buffer.data(), ec);
            }
        }
    }

    net::io_context ioc_;
    net::ssl::context context_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(HubDial, TlsChecksTheChainAndTheHostName) {
    const auto cert = test::makeSelfSignedCert("localhost");
    TlsEchoServer server(cert);
    const std::string port = std::to_string(server.port());

    {
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, "wss://localhost:" + port + "/ws", {.extraTrustPem = cert.certPem});
        ASSERT_TRUE(dialed) << dialed.error().error.message();
        writeGathered(ioc, socket, {"over tls"});
        EXPECT_EQ(readOne(ioc, socket), "over tls");
    }
    {
        // Not trusted: a self-signed certificate is not in the system's store.
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, "wss://localhost:" + port + "/ws");
        ASSERT_FALSE(dialed);
        EXPECT_TRUE(dialed.error().error.message().starts_with("tls: ")) << dialed.error().error.message();
    }
    {
        // Trusted, but issued for another name than the one dialed.
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, "wss://127.0.0.1:" + port + "/ws", {.extraTrustPem = cert.certPem});
        ASSERT_FALSE(dialed);
        EXPECT_TRUE(dialed.error().error.message().starts_with("tls: ")) << dialed.error().error.message();
    }
}

// An HTTP CONNECT proxy for one tunnel at a time: it records the request head, answers with
// `status`, and on 200 relays bytes both ways until either side closes.
class ConnectProxy {
public:
    explicit ConnectProxy(int status) : status_(status), acceptor_(ioc_, {net::ip::make_address("127.0.0.1"), 0}) {
        thread_ = std::thread([this] { serve(); });
    }
    ~ConnectProxy() {
        stopping_ = true;
        tcp::socket wake(ioc_);
        boost::system::error_code ignored;
        wake.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }
    std::string head() {
        std::lock_guard lock(mu_);
        return head_;
    }

private:
    void serve() {
        while (!stopping_) {
            boost::system::error_code ec;
            tcp::socket client(ioc_);
            acceptor_.accept(client, ec);
            if (ec || stopping_) return;
            std::string buffer;
            const std::size_t n = net::read_until(client, net::dynamic_buffer(buffer), "\r\n\r\n", ec);
            if (ec) continue;
            {
                std::lock_guard lock(mu_);
                head_ = buffer.substr(0, n);
            }
            if (status_ != 200) {
                net::write(client, net::buffer("HTTP/1.1 " + std::to_string(status_) + " Go Away\r\nContent-Length: 0\r\n\r\n"), ec);
                continue;
            }
            const std::string authority = head_.substr(8, head_.find(' ', 8) - 8);
            const auto colon = authority.rfind(':');
            tcp::socket upstream(ioc_);
            upstream.connect({net::ip::make_address(authority.substr(0, colon)),
                              static_cast<unsigned short>(std::stoi(authority.substr(colon + 1)))},
                             ec);
            if (ec) continue;
            net::write(client, net::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
            std::thread back([&] { relay(upstream, client); });
            relay(client, upstream);
            back.join();
        }
    }
    static void relay(tcp::socket& from, tcp::socket& to) {
        char chunk[4096];
        boost::system::error_code ec;
        while (!ec) {
            const std::size_t n = from.read_some(net::buffer(chunk), ec);
            if (!ec) net::write(to, net::buffer(chunk, n), ec);
        }
        boost::system::error_code ignored;
        to.shutdown(tcp::socket::shutdown_both, ignored);
        from.shutdown(tcp::socket::shutdown_both, ignored);
    }

    int status_;
    net::io_context ioc_;
    tcp::acceptor acceptor_;
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::string head_;
    std::thread thread_;
};

TEST(HubDial, GoesThroughAnHttpConnectTunnel) {
    test::TestHub hub;
    const std::string authority = "127.0.0.1:" + std::to_string(hub.port());
    {
        ConnectProxy proxy(200);
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, hub.url(),
                              {.proxy = ProxyTarget{"127.0.0.1", proxy.port(), "Basic dXNlcjpwdw=="}});
        ASSERT_TRUE(dialed) << dialed.error().error.message();
        EXPECT_NE(readOne(ioc, socket).find("control.ack"), std::string::npos);
        const std::string head = proxy.head();
        EXPECT_TRUE(head.starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << head;
        EXPECT_NE(head.find("Proxy-Authorization: Basic dXNlcjpwdw==\r\n"), std::string::npos) << head;
        socket.next_layer().close();
    }
    {
        ConnectProxy proxy(407);
        net::io_context ioc;
        HubSocket socket(ioc.get_executor());
        auto dialed = runDial(ioc, socket, hub.url(), {.proxy = ProxyTarget{"127.0.0.1", proxy.port(), ""}});
        ASSERT_FALSE(dialed);
        EXPECT_EQ(dialed.error().error.message(), "proxy: CONNECT answered 407 Go Away");
        EXPECT_EQ(dialed.error().httpStatus, 0);
    }
}

}  // namespace
}  // namespace kl
