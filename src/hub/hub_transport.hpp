#pragma once
// The byte stream under the hub's WebSocket: a TCP socket, with TLS on it for a wss URL, that
// can gather writes. While gathering, every write lands in one buffer and completes at once;
// `flush` then sends the lot with as few system calls as the kernel allows. The writer uses
// this to send many waiting commands back to back instead of one system call per message.
//
// Writes that the WebSocket layer makes by itself (a pong, the answer to a close frame) while
// a flush is under way are gathered behind it, so bytes on the socket never interleave.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/beast/websocket/teardown.hpp>

#include "common/error.hpp"

namespace kl {

class HubTransport {
public:
    using executor_type = boost::asio::any_io_executor;
    using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>;
    using ErrorCode = boost::system::error_code;

    explicit HubTransport(executor_type executor) : socket_(std::move(executor)) {}
    HubTransport(HubTransport&&) = delete;

    executor_type get_executor() { return socket_.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return socket_; }

    // Puts TLS on the connected socket: SNI and a host-name check for `host` (SNI only when the
    // host is a name, not an address), the peer's chain checked against `context`.
    Status startTls(std::shared_ptr<boost::asio::ssl::context> context, const std::string& host);
    TlsStream* tls() { return tls_.get(); }

    // From now on writes are gathered until `flush`.
    void gather() { gathering_ = true; }
    // Sends everything gathered, and whatever is gathered while that is under way, then calls
    // `done`. Gathering ends with the call.
    void flush(std::function<void(ErrorCode)> done);
    // Ends gathering without sending, for a batch abandoned half-way on a failing connection.
    void discardGathered() {
        gathering_ = false;
        gathered_.clear();
    }
    // Closes the socket; operations under way end with an error.
    void close();

    template <class MutableBufferSequence, class ReadHandler>
    auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
        return boost::asio::async_initiate<ReadHandler, void(ErrorCode, std::size_t)>(
            [this](auto h, const MutableBufferSequence& b) {
                if (tls_) {
                    tls_->async_read_some(b, std::move(h));
                } else {
                    socket_.async_read_some(b, std::move(h));
                }
            },
            handler, buffers);
    }

    template <class ConstBufferSequence, class WriteHandler>
    auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
        return boost::asio::async_initiate<WriteHandler, void(ErrorCode, std::size_t)>(
            [this](auto h, const ConstBufferSequence& b) {
                if (gathering_ || flushing_) {
                    const std::size_t n = append(b);
                    boost::asio::post(get_executor(), boost::beast::bind_front_handler(std::move(h), ErrorCode{}, n));
                } else if (tls_) {
                    tls_->async_write_some(b, std::move(h));
                } else {
                    socket_.async_write_some(b, std::move(h));
                }
            },
            handler, buffers);
    }

    friend void beast_close_socket(HubTransport& transport) { transport.close(); }

    friend void teardown(boost::beast::role_type, HubTransport& transport, ErrorCode& ec) {
        transport.socket_.close(ec);
    }

    template <class TeardownHandler>
    friend void async_teardown(boost::beast::role_type role, HubTransport& transport, TeardownHandler&& handler) {
        if (transport.tls_) {
            boost::beast::async_teardown(role, *transport.tls_, std::forward<TeardownHandler>(handler));
        } else {
            boost::beast::websocket::async_teardown(role, transport.socket_, std::forward<TeardownHandler>(handler));
        }
    }

private:
    template <class ConstBufferSequence>
    std::size_t append(const ConstBufferSequence& buffers) {
        std::size_t n = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
            const boost::asio::const_buffer buffer(*it);
            gathered_.append(static_cast<const char*>(buffer.data()), buffer.size());
            n += buffer.size();
        }
        return n;
    }
    void sendGathered();

    boost::asio::ip::tcp::socket socket_;
    std::shared_ptr<boost::asio::ssl::context> tlsContext_;
    std::unique_ptr<TlsStream> tls_;
    bool gathering_ = false;
    bool flushing_ = false;
    std::string gathered_;
    std::string sending_;
    std::function<void(ErrorCode)> flushDone_;
};

}  // namespace kl
