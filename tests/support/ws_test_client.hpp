#pragma once
// A small WebSocket client for end-to-end tests. It runs its own Asio thread: a reader that
// queues every incoming message and a writer that sends queued messages one at a time, so a
// test can send and wait for messages with deadlines from its own thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/error.hpp"

namespace kl::test {

struct WsDialOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;  // extra opening-request headers
    std::chrono::milliseconds timeout{10000};                   // for connect and handshake together
};

struct WsDialError {
    Error error;
    int httpStatus = 0;  // the status of a refused upgrade; 0 when the server never answered
};

class WsTestClient {
public:
    static std::expected<std::unique_ptr<WsTestClient>, WsDialError> dial(const WsDialOptions& options);

    // Closes the socket (no closing handshake) and joins the client's thread.
    ~WsTestClient();
    WsTestClient(const WsTestClient&) = delete;
    WsTestClient& operator=(const WsTestClient&) = delete;

    // Sends one text message and waits until it has been written.
    Status send(std::string text, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The next message received (text or binary); nullopt at the deadline or once the connection
    // has ended and every received message has been taken.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    // Takes messages until one satisfies `pred`, discarding the others.
    std::optional<std::string> receiveUntil(const std::function<bool(const std::string&)>& pred,
                                            std::chrono::milliseconds timeout);
    // True once the server closed the connection or it failed, within the deadline.
    bool waitClosed(std::chrono::milliseconds timeout);
    // Starts a WebSocket closing handshake (the server's answer then ends the connection).
    void close();

private:
    using Socket = boost::beast::websocket::stream<boost::beast::tcp_stream>;

    WsTestClient();
    void startReading();
    void writeNext();
    void finish(const boost::system::error_code& ec);

    boost::asio::io_context ioc_;
    Socket ws_;
    boost::beast::flat_buffer readBuffer_;

    // Touched only on the client's thread.
    struct PendingWrite {
        std::string text;
        std::function<void(boost::system::error_code)> done;
    };
    std::deque<PendingWrite> writes_;
    bool writing_ = false;

    std::mutex mu_;  // guards received_ and closed_
    std::condition_variable changed_;
    std::deque<std::string> received_;
    bool closed_ = false;

    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace kl::test
