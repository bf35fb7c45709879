#pragma once
// Opening the hub's WebSocket: resolve, connect (TCP_NODELAY), an HTTP CONNECT tunnel when a
// proxy is configured, TLS for wss, then the upgrade request with the connection headers. One
// handler per step, each starting with its error check; one time limit covers them all.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/error.hpp"
#include "hub/hub_transport.hpp"
#include "hub/hub_url.hpp"
#include "hub/proxy_env.hpp"
#include "hub/wire.hpp"

namespace kl {

using HubSocket = boost::beast::websocket::stream<HubTransport>;

inline constexpr std::chrono::milliseconds dialTimeLimit{45000};

struct DialSettings {
    // For the whole opening: connection, tunnel, TLS and upgrade.
    std::chrono::milliseconds limit = dialTimeLimit;
    std::optional<ProxyTarget> proxy;
    // PEM certificates trusted in addition to the system's; empty in the service.
    std::string extraTrustPem;
};

struct DialFailure {
    Error error;
    int httpStatus = 0;  // the hub's status when it refused the upgrade; 0 when it never answered
};

using DialResult = std::expected<void, DialFailure>;

class HubDial : public std::enable_shared_from_this<HubDial> {
public:
    using Done = std::function<void(DialResult)>;

    // Starts dialing on `socket`, which must stay alive until `done` has been called; `done`
    // is called exactly once, on the socket's executor.
    static std::shared_ptr<HubDial> start(HubSocket& socket, HubUrl url, HeaderSet headers, DialSettings settings,
                                          Done done);

    // Abandons the dial at once; call on the socket's executor. `done` still follows.
    void cancel();

    HubDial(HubSocket& socket, HubUrl url, HeaderSet headers, DialSettings settings, Done done);

private:
    using ErrorCode = boost::system::error_code;

    void begin();
    void onTimeLimit(ErrorCode ec);
    void onResolved(ErrorCode ec, boost::asio::ip::tcp::resolver::results_type endpoints);
    void onConnected(ErrorCode ec);
    void onTunnelRequested(ErrorCode ec);
    void onTunnelAnswered(ErrorCode ec);
    void startTls();
    void onTlsDone(ErrorCode ec);
    void upgrade();
    void onUpgraded(ErrorCode ec);

    void fail(std::string_view step, ErrorCode ec);
    void finish(DialResult result);

    HubSocket& socket_;
    HubUrl url_;
    HeaderSet headers_;
    DialSettings settings_;
    Done done_;

    boost::asio::ip::tcp::resolver resolver_;
    boost::asio::steady_timer limit_;
    boost::beast::flat_buffer tunnelBuffer_;
    boost::beast::http::request<boost::beast::http::empty_body> tunnelRequest_;
    std::optional<boost::beast::http::response_parser<boost::beast::http::empty_body>> tunnelAnswer_;
    boost::beast::websocket::response_type upgradeAnswer_;
    bool timedOut_ = false;
    bool finished_ = false;
};

}  // namespace kl
