#pragma once
// One connection to the hub, from the dial to the end of its reader: the handshake read, the
// re-subscription, the writer and the reader that routes envelopes. Everything runs on one
// io_context thread (the caller of `connect`), the writer included: it is an asynchronous loop
// woken by a post when the outbound queue goes from empty to non-empty or the wanted set of
// patterns changes, and it drains the queue in batches written back to back.
//
// Before each batch the writer sends the difference between the patterns the logics want (the
// registry) and those this connection has told the hub; on connect that is the whole wanted
// set, written before anything else and before reading starts. Every batch, the
// re-subscription's included, is written under the write time limit.
//
// A connection's writer ends with it: publishes it took but could not write go back to the
// front of the queue, so they reach the next connection instead of being lost.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "common/error.hpp"
#include "common/json/json_reader.hpp"
#include "hub/hub_dial.hpp"
#include "hub/hub_link.hpp"
#include "hub/hub_url.hpp"
#include "hub/told_patterns.hpp"
#include "service/config.hpp"

namespace kl {

// Time limits of one connection; tests shorten them.
struct HubLimits {
    std::chrono::milliseconds dial = dialTimeLimit;
    std::chrono::milliseconds ack{5000};
    std::chrono::milliseconds write{5000};
};

class HubSession : public std::enable_shared_from_this<HubSession> {
public:
    HubSession(boost::asio::io_context& ioc, HubLink& link, const Config& cfg, HubUrl url, DialSettings dial,
               HubLimits limits, std::stop_token service);
    ~HubSession();

    // Starts the dial; the io_context then runs until the connection has ended.
    void start();
    // The watcher: ends whatever step is under way. Runs on the io_context thread.
    void stopForService();
    // After the io_context has run out of work: why the connection ended, or no error when
    // the service token ended it.
    Status outcome() const;

private:
    using ErrorCode = boost::system::error_code;
    enum class Phase { dialing, handshake, resubscribing, connected, ended };

    // One write: subscription changes first, then publishes, as WebSocket messages gathered
    // and flushed together.
    struct Batch {
        std::deque<std::string> ownFrames;  // encoded here: subscription commands, publishes with a Body
        std::vector<ClientCmd> publishes;    // taken from the queue; back to it if the write fails
        std::vector<const std::string*> frames;
        std::size_t next = 0;
        std::string firstPattern;  // names a failed re-subscription
        std::uint64_t subs = 0;    // subscription commands among the frames, by kind
        std::uint64_t unsubs = 0;
    };

    void onDialed(DialResult result);
    void readAck();
    void onAck(ErrorCode ec);
    void startConnected();
    void readNext();
    void onRead(ErrorCode ec);
    void route(std::string_view text);
    void noteInvalid(std::string_view error);
    void armInvalidReport();

    // The writer.
    void wake();
    void pump();
    void takeSubscriptionChanges(Batch& batch);
    void takePublishes(Batch& batch);
    void writeBatch(std::shared_ptr<Batch> batch);
    void armWriteTimer(std::chrono::steady_clock::time_point at);
    void onWriteTimer();
    void writeNextFrame(std::shared_ptr<Batch> batch);
    void onBatchWritten(std::shared_ptr<Batch> batch, ErrorCode ec);

    void end(Status outcome);
    void closeSocket();

    boost::asio::io_context& ioc_;
    HubLink& link_;
    const Config& cfg_;
    const std::string ownPrefix_;  // Name + ".": the source of every envelope the service's logics send
    HubUrl url_;
    DialSettings dialSettings_;
    HubLimits limits_;
    std::stop_token service_;

    HubSocket socket_;
    std::shared_ptr<HubDial> dial_;
    boost::beast::flat_buffer readBuffer_;
    JsonParser parser_;
    boost::asio::steady_timer ackTimer_;
    boost::asio::steady_timer writeTimer_;
    boost::asio::steady_timer invalidTimer_;  // tells the invalid messages still untold
    bool invalidTimerArmed_ = false;
    bool ackTimedOut_ = false;
    bool writeTimedOut_ = false;
    Phase phase_ = Phase::dialing;
    Status outcome_;

    // The writer's state, on the io thread only, except wakePending_.
    std::atomic<bool> wakePending_{false};
    bool writing_ = false;
    std::chrono::steady_clock::time_point batchStarted_;  // of the batch under way
    bool writeTimerArmed_ = false;
    ToldPatterns told_;
    std::uint64_t toldVersion_ = 0;
    bool toldOnce_ = false;
    std::vector<std::pair<std::string, std::string>> pendingChanges_;  // command, pattern
    std::size_t pendingAt_ = 0;
};

}  // namespace kl
