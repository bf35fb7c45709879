/*
 * Times GETs with blocking Boost.Asio sockets and Beast's HTTP reader, all on the calling thread.
 * Both entry points connect through connectLoopback and treat a status other than 200 as a
 * failure, so an error page never counts as a figure. timeOneGet starts its clock before the
 * socket exists, while getRepeatedly starts it once connected, so the cost of connecting is in the
 * first figure and not in the second.
 */
#include "http_get_loop.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace kl::bench {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Connects to the admin port, with Nagle off as a client that waits for each answer wants it.
Status connectLoopback(tcp::socket& socket, std::uint16_t port) {
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return failf("connect 127.0.0.1:{}: {}", port, ec.message());
    socket.set_option(tcp::no_delay(true), ec);
    return {};
}

}  // namespace

Result<std::chrono::nanoseconds> timeOneGet(std::uint16_t port, const std::string& target) {
    const auto start = Clock::now();
    asio::io_context io;
    tcp::socket socket(io);
    if (Status connected = connectLoopback(socket, port); !connected) return std::unexpected(connected.error());
    boost::system::error_code ec;
    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    // Asks the server to close after this answer, as the connection serves a single request.
    request.keep_alive(false);
    http::write(socket, request, ec);
    if (ec) return failf("GET {}: write: {}", target, ec.message());
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response, ec);
    if (ec) return failf("GET {}: read: {}", target, ec.message());
    if (response.result() != http::status::ok) {
        return failf("GET {}: status {}", target, static_cast<int>(response.result_int()));
    }
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
}

Result<GetLoopResult> getRepeatedly(std::uint16_t port, const std::string& target, std::chrono::milliseconds duration) {
    asio::io_context io;
    tcp::socket socket(io);
    if (Status connected = connectLoopback(socket, port); !connected) return std::unexpected(connected.error());
    boost::system::error_code ec;

    http::request<http::empty_body> request(http::verb::get, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.keep_alive(true);

    GetLoopResult result;
    // Kept across the loop: a read may take in bytes past the end of one answer, and those belong
    // to the next.
    boost::beast::flat_buffer buffer;
    const auto start = Clock::now();
    const auto end = start + duration;
    // The deadline is checked between requests only, so the last one may run past it. That is why
    // seconds holds the real elapsed time, for example 1.003 for a duration of 1000 ms. A zero
    // duration sends nothing.
    while (Clock::now() < end) {
        http::write(socket, request, ec);
        if (ec) return failf("GET {}: write: {}", target, ec.message());
        // A fresh message each time, since Beast would keep the previous answer's fields in a
        // reused one.
        http::response<http::string_body> response;
        http::read(socket, buffer, response, ec);
        if (ec) return failf("GET {}: read: {}", target, ec.message());
        if (response.result() != http::status::ok) {
            return failf("GET {}: status {}", target, static_cast<int>(response.result_int()));
        }
        // Going on needs an open connection, so a closing answer fails here rather than at the
        // next write.
        if (!response.keep_alive()) return failf("GET {}: the server closed the connection", target);
        ++result.requests;
        result.bodyBytes = static_cast<std::int64_t>(response.body().size());
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    socket.shutdown(tcp::socket::shutdown_both, ec);
    return result;
}

}  // namespace kl::bench
