#pragma once
// A raw HTTP/1.x client for the admin server tests: real TCP on 127.0.0.1, requests written
// byte for byte as given, answers parsed by Beast. Every read gives up after a generous time so
// a failing test never hangs.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace kl::test {

struct RawAnswer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool keepAlive = true;

    std::string header(const std::string& lowerName) const {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string("<absent>") : it->second;
    }
};

class RawClient {
public:
    // `receiveBuffer` bytes, when given, are set as SO_RCVBUF before connecting, so that a
    // client that stops reading soon makes the server's writes wait.
    explicit RawClient(std::uint16_t port, int receiveBuffer = 0);

    void send(std::string_view bytes);
    // Reads one answer; `head` for an answer to HEAD (no body follows). status 0 on failure.
    RawAnswer read(bool head = false);
    // Reads raw bytes until `marker` has been seen; returns what was read (empty on failure).
    std::string readUntil(std::string_view marker);
    // True once the server has closed the connection (waits up to the read time limit).
    bool closedByServer();
    // True when the connection is open and nothing has arrived on it; does not wait.
    bool quietAndOpen();
    // Reads until the server closes the connection; the byte count, or -1 when it stays open
    // past the read time limit.
    long long readUntilClosed();

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// "METHOD target HTTP/1.1" with Host 127.0.0.1:port, `extra` header lines ("Name: value\r\n")
// and a Content-Length when there is a body.
std::string requestText(std::string_view method, std::string_view target, std::uint16_t port,
                        std::string_view extra = {}, std::string_view body = {});

// One request on a fresh connection.
RawAnswer exchange(std::uint16_t port, std::string_view method, std::string_view target,
                   std::string_view extra = {}, std::string_view body = {});

}  // namespace kl::test
