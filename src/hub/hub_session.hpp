#pragma once
// One connection to the hub, from the dial to the end of its reader: the handshake read, the
// re-subscription, the writer that drains the outbound queue and the reader that routes
// envelopes. Everything touching the socket runs on one io_context thread (the caller of
// `connect`); the writer's own thread only waits on the outbound queue and hands batches over.
//
// A connection's writer and watcher end with it: once the reader has failed, the writer takes
// nothing more from the queue, and a batch it held but could not write goes back to the front
// of the queue, so waiting commands reach the next connection instead of being lost.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/cancel.hpp"
#include "common/error.hpp"
#include "common/json_reader.hpp"
#include "hub/conn.hpp"
#include "hub/hub_dial.hpp"
#include "hub/hub_url.hpp"
#include "shell/config.hpp"

namespace kl {

// Time limits of one connection; tests shorten them.
struct HubLimits {
    std::chrono::milliseconds dial = dialTimeLimit;
    std::chrono::milliseconds ack{5000};
    std::chrono::milliseconds write{5000};
};

class HubSession : public std::enable_shared_from_this<HubSession> {
public:
    HubSession(boost::asio::io_context& ioc, conn& link, const Config& cfg, HubURL url, DialSettings dial,
               HubLimits limits, std::stop_token service);
    ~HubSession();

    // Starts the dial; the io_context then runs until the connection has ended and its writer
    // has stopped.
    void start();
    // The watcher: ends whatever step is under way. Runs on the io_context thread.
    void stopForService();
    // After the io_context has run out of work: why the connection ended, or no error when
    // the service token ended it.
    Status outcome() const;

private:
    using ErrorCode = boost::system::error_code;
    enum class Phase { dialing, handshake, resubscribing, connected, ended };

    struct Batch {
        std::vector<std::string> frames;
        std::size_t next = 0;
        bool timed = false;
        std::function<void(ErrorCode)> done;
    };

    void onDialed(DialResult result);
    void readAck();
    void onAck(ErrorCode ec);
    void resubscribe(std::shared_ptr<std::vector<std::string>> topics, std::size_t from);
    void startConnected();
    void readNext();
    void onRead(ErrorCode ec);
    void route(std::string_view text);

    // The writer thread's side: hands a batch to the io thread and waits for its outcome.
    void runWriter(std::stop_token stop);
    bool sendFromWriter(std::vector<std::string> frames);
    void writerEnded();

    // The io thread's side of writing: frames gathered, then flushed in one go.
    void writeBatch(std::shared_ptr<Batch> batch);
    void writeNextFrame(std::shared_ptr<Batch> batch);
    void onBatchFlushed(std::shared_ptr<Batch> batch, ErrorCode ec);

    void end(Status outcome);
    void closeSocket();

    boost::asio::io_context& ioc_;
    conn& link_;
    const Config& cfg_;
    const std::string ownPrefix_;  // Name + ".": the source of every envelope the service's logics send
    HubURL url_;
    DialSettings dialSettings_;
    HubLimits limits_;
    std::stop_token service_;

    HubSocket socket_;
    std::shared_ptr<HubDial> dial_;
    boost::beast::flat_buffer readBuffer_;
    JsonParser parser_;
    boost::asio::steady_timer ackTimer_;
    boost::asio::steady_timer writeTimer_;
    bool ackTimedOut_ = false;
    bool writeTimedOut_ = false;
    bool timedBatchInFlight_ = false;
    std::uint64_t timedBatch_ = 0;  // counts timed batches, so a stale expiry is recognised
    Phase phase_ = Phase::dialing;
    Status outcome_;

    CancelSource writerStop_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> writerWork_;
    std::jthread writer_;
};

}  // namespace kl
