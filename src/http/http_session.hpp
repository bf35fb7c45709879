#pragma once
// One connection of the admin server, served asynchronously on the server's I/O threads: read a
// request's head, read its body, run its handler, write the answer, then wait for the next
// request or end. Each step is one handler that begins with its error check, and each read and
// write first sets the time limit of its phase; a limit that passes closes the connection and
// nothing else. Handlers other than quick ones run on the worker pools, so an I/O thread never waits for one.
// The session keeps itself alive through shared_from_this exactly while an operation of its own
// is pending or its handler runs on a worker.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/serializer.hpp>

#include "http/bearer_access.hpp"
#include "http/http_limits.hpp"
#include "http/http_wire.hpp"
#include "http/router.hpp"

namespace kl {

class SessionSet;
class WorkerPool;

// The pools that run handlers off the I/O threads, one per kind of handler.
struct WorkerPools {
    std::shared_ptr<WorkerPool> read;
    std::shared_ptr<WorkerPool> blocking;
    std::shared_ptr<WorkerPool> testRun;

    WorkerPool& of(HandlerKind kind) const;
    // Stops each pool (WorkerPool::stop).
    void stop() const;
};

// What every session of one server shares.
struct SessionContext {
    std::shared_ptr<const Router> router;
    WorkerPools workers;
    std::shared_ptr<SessionSet> sessions;
    HttpLimits limits;
    std::size_t maxBodyBytes = 0;  // a longer body is refused with 413
    AccessTokens tokens;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<const SessionContext> context);
    ~HttpSession();

    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    // Joins the server's sessions and starts reading the first request; a session that comes
    // after the shutdown has begun closes at once.
    void start();

    // The strand every step of this session runs on.
    boost::asio::any_io_executor executor() const;

    // On the strand, at the start of a shutdown: closes the connection when it waits for a
    // request or is reading a request's head, and leaves requests being answered alone.
    void closeIfIdle();
    // On the strand, once a shutdown's grace has passed: closes the connection unless its
    // handler still runs on a worker; that one is closed after its answer.
    void closeUnlessHandling();
    // On the strand: closes the connection whatever it is doing.
    void close();

private:
    enum class Phase { awaitingRequest, readingHead, readingBody, handling, writing };

    void awaitRequest();
    void onFirstBytes(boost::beast::error_code ec, std::size_t bytes);
    void readHead();
    void onHead(boost::beast::error_code ec, std::size_t bytes);
    void sendContinue();
    void onContinueSent(boost::beast::error_code ec, std::size_t bytes);
    void readBody();
    void onBody(boost::beast::error_code ec, std::size_t bytes);
    void dispatch();
    void runOnWorker();
    void answer(Response res);
    void writeSome();
    void onWrite(boost::beast::error_code ec, std::size_t bytes);

    void onReadFailed(const boost::beast::error_code& ec);
    void refuse(unsigned status, std::string_view message);
    void refuseLargeBody();
    RouteMatch route(Request& req) const;

    boost::beast::tcp_stream stream_;
    // The stream's strand, kept apart so that a worker can post to it while the strand closes
    // the stream.
    const boost::asio::any_io_executor executor_;
    boost::beast::flat_buffer buffer_;
    const std::shared_ptr<const SessionContext> context_;
    const std::uint16_t port_;  // the server's port, which the console's own origin names
    Phase phase_ = Phase::readingHead;

    // The request being served.
    std::optional<RequestParser> parser_;
    Request request_;
    RouteMatch match_;
    AnswerFraming framing_;

    // The answer being written; allocated only while it is.
    std::unique_ptr<AnswerMessage> answer_;
    std::unique_ptr<boost::beast::http::response_serializer<boost::beast::http::string_body>> serializer_;
};

}  // namespace kl
