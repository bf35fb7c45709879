/*
 * Sends hand-written HTTP requests over one blocking TCP socket and reads what comes back, either
 * parsed by Beast or as raw bytes. A read may take in more than it returns; the surplus stays in
 * buffer_, where the next parsed or marker read starts. requestText builds the request text, and
 * exchange runs the whole sequence on a connection of its own.
 */
#include "http_raw_client.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace kl::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;

RawClient::RawClient(std::uint16_t port, int receiveBuffer) : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    // Set before connect, because the window scale TCP offers in the handshake depends on the
    // receive buffer.
    if (receiveBuffer > 0) socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    socket_.connect({asio::ip::address_v4::loopback(), port});
    timeval limit{.tv_sec = 20, .tv_usec = 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void RawClient::send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

RawAnswer RawClient::read(bool head) {
    http::response_parser<http::string_body> parser;
    // Beast's default limit would otherwise turn a very large answer into an error, and so into
    // status 0.
    parser.body_limit(boost::none);
    // An answer to HEAD may carry a Content-Length with no body after it; the parser would
    // otherwise wait for those bytes.
    parser.skip(head);
    boost::system::error_code ec;
    http::read(socket_, buffer_, parser, ec);
    RawAnswer answer;
    if (ec) return answer;
    const auto& msg = parser.get();
    answer.status = static_cast<int>(msg.result_int());
    for (const auto& field : msg) {
        std::string name(field.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        // A repeated header keeps only its last value.
        answer.headers[name] = std::string(field.value());
    }
    answer.body = msg.body();
    answer.keepAlive = msg.keep_alive();
    return answer;
}

std::string RawClient::readUntil(std::string_view marker) {
    for (;;) {
        // Taken anew each round, since prepare may move the storage. Searching from the start
        // again finds a marker split across two reads.
        const auto data = buffer_.data();
        const std::string_view seen(static_cast<const char*>(data.data()), data.size());
        if (const std::size_t at = seen.find(marker); at != std::string_view::npos) {
            std::string text(seen.substr(0, at + marker.size()));
            buffer_.consume(text.size());
            return text;
        }
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(buffer_.prepare(4096), ec);
        if (ec) return {};
        buffer_.commit(n);
    }
}

bool RawClient::closedByServer() {
    char byte;
    boost::system::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
}

bool RawClient::quietAndOpen() {
    // Bytes already moved into buffer_ count as arrived, though recv can no longer see them.
    if (buffer_.size() > 0) return false;
    char byte;
    // Peeking leaves the byte for a later read. A result of 0 means the server has closed, so that
    // gives false too.
    const ssize_t n = ::recv(socket_.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

long long RawClient::readUntilClosed() {
    // Bytes left over from an earlier read belong to the total.
    long long total = static_cast<long long>(buffer_.size());
    buffer_.consume(buffer_.size());
    std::vector<char> chunk(64 * 1024);
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(chunk), ec);
        total += static_cast<long long>(n);
        if (ec == asio::error::eof || ec == asio::error::connection_reset) return total;
        if (ec) return -1;
    }
}

std::string requestText(std::string_view method, std::string_view target, std::uint16_t port,
                        std::string_view extra, std::string_view body) {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n{}", method, target, port, extra);
    // A two-byte body adds "Content-Length: 2"; an empty one adds no length line.
    if (!body.empty()) text += fmt::format("Content-Length: {}\r\n", body.size());
    text += "\r\n";
    text += body;
    return text;
}

RawAnswer exchange(std::uint16_t port, std::string_view method, std::string_view target, std::string_view extra,
                   std::string_view body) {
    RawClient client(port);
    client.send(requestText(method, target, port, extra, body));
    return client.read(method == "HEAD");
}

}  // namespace kl::test
