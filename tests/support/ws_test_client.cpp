/*
 * Connects and shakes hands on the caller's thread, then moves the same io_context to a thread of
 * its own, where reads and writes run from then on. Incoming messages go into a queue under a
 * mutex, and receive and waitClosed sleep on its condition variable. Outgoing ones are posted to
 * the client's thread, which writes them one after another, while send waits on a future for the
 * result. A failed read marks the connection as closed, which wakes the waiting callers.
 */
#include "support/ws_test_client.hpp"

#include <future>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/error.hpp>

namespace kl::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

WsTestClient::WsTestClient() : ws_(ioc_) {}

std::expected<std::unique_ptr<WsTestClient>, WsDialError> WsTestClient::dial(const WsDialOptions& options) {
    std::unique_ptr<WsTestClient> client(new WsTestClient());
    Socket& ws = client->ws_;
    beast::tcp_stream& stream = beast::get_lowest_layer(ws);

    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(options.host, ec), options.port);
    if (ec) return std::unexpected(WsDialError{Error("dial: bad address " + options.host)});

    // The decorator runs when the handshake request is built, and holds its own copy of the
    // headers.
    ws.set_option(websocket::stream_base::decorator([headers = options.headers](websocket::request_type& req) {
        for (const auto& [name, value] : headers) req.set(name, value);
    }));
    const std::string host = options.host + ":" + std::to_string(options.port);
    websocket::response_type response;
    error_code result;
    // Set once and not renewed after connecting, so one deadline covers connect and handshake:
    // with 10 s, a connect of 4 s leaves 6 s.
    stream.expires_after(options.timeout);
    stream.async_connect(endpoint, [&](error_code connectEc) {
        if (connectEc) {
            result = connectEc;
            return;
        }
        stream.socket().set_option(tcp::no_delay(true), connectEc);
        ws.async_handshake(response, host, options.path, [&](error_code handshakeEc) { result = handshakeEc; });
    });
    // Returns when the handshake has ended or failed, so the handlers' references to local
    // variables stay valid. An io_context that ran out of work must be restarted before it can run
    // again.
    client->ioc_.run();
    client->ioc_.restart();
    if (result) {
        // A server that refuses the upgrade with 401 gives httpStatus 401; a failed connect or a
        // timeout gives 0.
        const int status = result == websocket::error::upgrade_declined ? response.result_int() : 0;
        return std::unexpected(WsDialError{Error("dial: " + result.message()), status});
    }

    // The dial deadline would otherwise go on to cut off a later read.
    stream.expires_never();
    // The first read is queued before the thread exists, so nothing else touches the stream yet.
    // The work guard keeps run() going after reading has ended, so a later send still gets its
    // error.
    client->startReading();
    client->work_.emplace(client->ioc_.get_executor());
    client->thread_ = std::thread([c = client.get()] { c->ioc_.run(); });
    return client;
}

WsTestClient::~WsTestClient() {
    asio::post(ioc_, [this] {
        error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).socket().close(ignored);
    });
    // The closed socket ends the pending read, and without the guard run() can then return. After
    // a failed dial no thread was started, hence the check before joining.
    work_.reset();
    if (thread_.joinable()) thread_.join();
}

void WsTestClient::startReading() {
    ws_.async_read(readBuffer_, [this](error_code ec, std::size_t) {
        if (ec) {
            finish(ec);
            return;
        }
        std::string message = beast::buffers_to_string(readBuffer_.data());
        // Empties the buffer, since the next read appends to it.
        readBuffer_.consume(readBuffer_.size());
        {
            std::lock_guard lock(mu_);
            received_.push_back(std::move(message));
        }
        changed_.notify_all();
        startReading();
    });
}

void WsTestClient::finish(const error_code&) {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    changed_.notify_all();
}

Status WsTestClient::send(std::string text, std::chrono::milliseconds timeout) {
    // Shared with the completion handler: after a timeout this function has returned, but the
    // write may still finish and set the result.
    auto done = std::make_shared<std::promise<error_code>>();
    std::future<error_code> written = done->get_future();
    asio::post(ioc_, [this, text = std::move(text), done]() mutable {
        writes_.push_back({std::move(text), [done](error_code ec) { done->set_value(ec); }});
        if (!writing_) writeNext();
    });
    if (written.wait_for(timeout) != std::future_status::ready) return fail("send: timed out");
    if (error_code ec = written.get()) return fail("send: " + ec.message());
    return {};
}

void WsTestClient::writeNext() {
    if (writes_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    ws_.text(true);
    ws_.async_write(asio::buffer(writes_.front().text), [this](error_code ec, std::size_t) {
        // Taken out before done runs. A failed write does not stop the queue: the next message is
        // tried and reports its own result.
        PendingWrite finished = std::move(writes_.front());
        writes_.pop_front();
        finished.done(ec);
        writeNext();
    });
}

std::optional<std::string> WsTestClient::receive(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, timeout, [this] { return !received_.empty() || closed_; });
    // Messages that arrived before the end are still handed out after it, as the queue is looked
    // at before closed_ matters.
    if (received_.empty()) return std::nullopt;
    std::string message = std::move(received_.front());
    received_.pop_front();
    return message;
}

std::optional<std::string> WsTestClient::receiveUntil(const std::function<bool(const std::string&)>& pred,
                                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // The timeout covers the whole search: of 500 ms, a first message after 200 ms leaves 300
        // for the rest. With 0 left, a message already queued is still taken.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0) return std::nullopt;
        std::optional<std::string> message = receive(left);
        if (!message) return std::nullopt;
        if (pred(*message)) return message;
    }
}

bool WsTestClient::waitClosed(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [this] { return closed_; });
}

void WsTestClient::close() {
    asio::post(ioc_, [this] { ws_.async_close(websocket::close_code::normal, [](error_code) {}); });
}

}  // namespace kl::test
