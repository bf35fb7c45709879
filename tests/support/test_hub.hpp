/*
 * Runs an Asio accept loop on one thread and gives each incoming socket a Peer, which reads the
 * opening request by hand, then refuses it or completes the WebSocket handshake. Peers keep
 * themselves alive through the shared pointers in their pending handlers. What tests look at
 * (requests, connections, behaviour) sits under one mutex, and changes to the first two signal a
 * condition variable that waitFor sleeps on. Sockets and the peer list belong to the hub thread,
 * so calls from a test that touch them are posted there.
 */
#pragma once
// A small WebSocket hub for tests, on 127.0.0.1 and a port of its own, running on its own
// thread. It records every opening request and every message each connection sends, greets
// each accepted connection with a control.ack ("cid-1", "cid-2", ...) unless told otherwise,
// can refuse upgrades with an HTTP status, send to and drop any connection. Tests wait on its
// state with `waitFor` and a generous deadline.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace kl::test {

class TestHub {
public:
    struct Request {
        // A header sent twice keeps its last value, and lookups are case-sensitive.
        std::map<std::string, std::string> headers;  // names as sent
        std::string target;
    };
    struct Connection {
        Request request;
        std::vector<std::string> received;
        // Cleared when the handshake or a read fails. With readMessages false no read is pending,
        // so a client that leaves goes unnoticed here.
        bool open = true;
    };
    // What the hub does with the next opening requests.
    struct Behaviour {
        int refuseStatus = 0;                  // 0: accept the upgrade
        bool greet = true;                     // send a first message at all
        std::optional<std::string> greeting;   // instead of the default control.ack
        bool readMessages = true;              // false: never read, so the client's writes back up
    };

    // Port 0 lets the system pick a free port, which port() reads back. The first accept is queued
    // before the thread starts, so run() has work at once.
    TestHub() : acceptor_(ioc_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }

    ~TestHub() {
        // Closing happens on the hub thread because the handlers there use the same sockets and
        // peer list. The closed sockets make pending operations finish with an error, which ends
        // their chains.
        boost::asio::post(ioc_, [this] {
            boost::system::error_code ignored;
            acceptor_.close(ignored);
            for (auto& peer : peers_) peer->close();
        });
        // Without the guard, run() returns when no work is left, and the join below waits for
        // that. The members are destroyed after it, when no handler runs any more.
        work_.reset();
        thread_.join();
    }

    TestHub(const TestHub&) = delete;
    TestHub& operator=(const TestHub&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port()) + "/ws"; }

    void setBehaviour(Behaviour behaviour) {
        std::lock_guard lock(mu_);
        behaviour_ = std::move(behaviour);
    }

    // Waits until `pred` holds for the requests (refused ones included) and accepted
    // connections; false at the deadline.
    bool waitFor(const std::function<bool(const std::vector<Request>&, const std::vector<Connection>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        // The predicate runs with mu_ held, so it must not call requests() or connections(), which
        // lock the same mutex. It is checked once before the first wait, so a state already
        // reached returns at once.
        std::unique_lock lock(mu_);
        return changed_.wait_for(lock, timeout, [&] { return pred(requests_, connections_); });
    }
    // A connection counts from the moment its upgrade is taken up, which can be before the
    // handshake has finished.
    bool waitForConnections(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitFor([n](const auto&, const auto& conns) { return conns.size() >= n; }, timeout);
    }
    bool waitForMessages(std::size_t connection, std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        return waitFor([=](const auto&, const auto& conns) {
            return conns.size() > connection && conns[connection].received.size() >= n;
        }, timeout);
    }

    // Returns a copy, so the test can look through it without the lock while the hub goes on
    // recording.
    std::vector<Request> requests() {
        std::lock_guard lock(mu_);
        return requests_;
    }
    std::vector<Connection> connections() {
        std::lock_guard lock(mu_);
        return connections_;
    }

    // Sends a text message on connection `index` (0 = the first accepted).
    void send(std::size_t index, std::string text) {
        boost::asio::post(ioc_, [this, index, text = std::move(text)]() mutable {
            // The index is checked on the hub thread when the task runs; one with no connection
            // yet is silently ignored.
            if (index < peers_.size()) peers_[index]->send(std::move(text));
        });
    }
    // Closes connection `index`'s socket without a closing handshake.
    void drop(std::size_t index) {
        boost::asio::post(ioc_, [this, index] {
            if (index < peers_.size()) peers_[index]->close();
        });
    }

private:
    using Ws = boost::beast::websocket::stream<boost::asio::ip::tcp::socket>;

    struct Peer : std::enable_shared_from_this<Peer> {
        TestHub& hub;
        Ws ws;
        std::size_t index = 0;
        boost::beast::flat_buffer buffer;
        boost::beast::http::request<boost::beast::http::string_body> request;
        boost::beast::http::response<boost::beast::http::string_body> refusal;
        std::deque<std::string> outgoing;

        Peer(TestHub& h, boost::asio::ip::tcp::socket socket) : hub(h), ws(std::move(socket)) {}

        void start() {
            // The HTTP request is read outside the WebSocket stream so that its headers can be
            // recorded and the upgrade refused with a plain HTTP answer.
            boost::beast::http::async_read(ws.next_layer(), buffer, request,
                                           [self = shared_from_this()](auto ec, std::size_t) { self->onRequest(ec); });
        }
        void onRequest(boost::system::error_code ec) {
            // A client that leaves before a whole request arrived is not recorded; the Peer goes
            // with this last handler.
            if (ec) return;
            Request seen;
            seen.target = std::string(request.target());
            for (const auto& field : request) seen.headers[std::string(field.name_string())] = std::string(field.value());
            Behaviour behaviour;
            {
                // The behaviour is copied together with recording the request, so a later
                // setBehaviour affects later requests and not this connection.
                std::lock_guard lock(hub.mu_);
                hub.requests_.push_back(seen);
                behaviour = hub.behaviour_;
            }
            hub.changed_.notify_all();
            if (behaviour.refuseStatus != 0) return refuse(behaviour.refuseStatus);

            {
                std::lock_guard lock(hub.mu_);
                // The same handler appends to connections_ and peers_, and handlers run one at a
                // time, so one index fits both. Refused requests take no index: after one refusal,
                // the first accepted client is still 0.
                index = hub.connections_.size();
                hub.connections_.push_back(Connection{seen, {}, true});
            }
            hub.peers_.push_back(shared_from_this());
            // The request has already been read from the socket, so it is passed in rather than
            // awaited again.
            ws.async_accept(request, [self = shared_from_this(), behaviour](auto ec) {
                if (ec) return self->closed();
                if (behaviour.greet) {
                    // Index 0 is greeted as "cid-1", index 1 as "cid-2". A greeting set by the
                    // test replaces the whole message.
                    self->send(behaviour.greeting.value_or(
                        R"({"id":"a","type":"control.ack","ack":{"for_id":"","status":"ok","reason":"cid-)" +
                        std::to_string(self->index + 1) + R"("}})"));
                }
                if (behaviour.readMessages) self->read();
            });
            hub.changed_.notify_all();
        }
        void refuse(int status) {
            refusal.result(static_cast<unsigned>(status));
            // 11 stands for HTTP/1.1 in Beast.
            refusal.version(11);
            refusal.body() = "refused";
            // Sets Content-Length from the body, 7 for "refused", so the client knows where the
            // answer ends.
            refusal.prepare_payload();
            boost::beast::http::async_write(ws.next_layer(), refusal, [self = shared_from_this()](auto, std::size_t) {
                boost::system::error_code ignored;
                self->ws.next_layer().shutdown(boost::asio::socket_base::shutdown_both, ignored);
                self->ws.next_layer().close(ignored);
            });
        }
        void read() {
            // Drops the previous message; async_read appends, so the next one would otherwise
            // begin with the old text.
            buffer.clear();
            ws.async_read(buffer, [self = shared_from_this()](auto ec, std::size_t) {
                if (ec) return self->closed();
                {
                    std::lock_guard lock(self->hub.mu_);
                    self->hub.connections_[self->index].received.push_back(boost::beast::buffers_to_string(self->buffer.data()));
                }
                self->hub.changed_.notify_all();
                // The next read starts after this message is stored, so received keeps the order
                // of arrival.
                self->read();
            });
        }
        // Beast allows one write at a time on a stream. The front of the queue is the message
        // being written, so a size of 1 after the push means that nothing was in flight and
        // writing must be started here.
        void send(std::string text) {
            outgoing.push_back(std::move(text));
            if (outgoing.size() == 1) writeNext();
        }
        void writeNext() {
            ws.text(true);
            // The buffer refers to the string in the queue, so that string stays there until the
            // write completes; appending to a deque does not move it.
            ws.async_write(boost::asio::buffer(outgoing.front()), [self = shared_from_this()](auto ec, std::size_t) {
                // The failed message stays at the front, so later sends just queue up and start no
                // write on the broken stream.
                if (ec) return;
                self->outgoing.pop_front();
                if (!self->outgoing.empty()) self->writeNext();
            });
        }
        void close() {
            boost::system::error_code ignored;
            // A pending read then completes with an error, and that marks the connection as
            // closed.
            ws.next_layer().close(ignored);
        }
        void closed() {
            {
                std::lock_guard lock(hub.mu_);
                hub.connections_[index].open = false;
            }
            hub.changed_.notify_all();
        }
    };

    void accept() {
        acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket socket) {
            // Closing the acceptor in the destructor ends up here and stops the loop.
            if (ec) return;
            std::make_shared<Peer>(*this, std::move(socket))->start();
            accept();
        });
    }

    boost::asio::io_context ioc_;
    // Keeps run() from returning while the hub has nothing to do.
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{ioc_.get_executor()};
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::shared_ptr<Peer>> peers_;  // accepted connections, by index; the hub thread only

    std::mutex mu_;
    std::condition_variable changed_;
    Behaviour behaviour_;
    std::vector<Request> requests_;
    std::vector<Connection> connections_;

    std::thread thread_;
};

}  // namespace kl::test
