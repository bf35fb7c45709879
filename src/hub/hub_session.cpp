#include "hub/hub_session.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kl {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

// Commands taken in one go and flushed with one write, within one write deadline. The byte
// bound keeps a batch of large envelopes from needing much longer than one of them.
constexpr std::size_t maxBatch = 64;
constexpr std::size_t maxBatchBytes = 256 * 1024;

std::string timedOutText(std::chrono::milliseconds limit) { return fmt::format("timed out after {}ms", limit.count()); }

std::string_view bufferText(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

HubSession::HubSession(net::io_context& ioc, HubLink& link, const Config& cfg, HubUrl url, DialSettings dial,
                       HubLimits limits, std::stop_token service)
    : ioc_(ioc),
      link_(link),
      cfg_(cfg),
      ownPrefix_(cfg.name + "."),
      url_(std::move(url)),
      dialSettings_(std::move(dial)),
      limits_(limits),
      service_(std::move(service)),
      socket_(ioc.get_executor()),
      ackTimer_(ioc),
      writeTimer_(ioc),
      invalidTimer_(ioc) {
    dialSettings_.limit = limits_.dial;
}

HubSession::~HubSession() = default;

void HubSession::start() {
    dial_ = HubDial::start(socket_, url_, connectHeaders(cfg_.korvelundApiKey, cfg_.name, link_.currentCid()),
                           dialSettings_, [self = shared_from_this()](DialResult result) { self->onDialed(std::move(result)); });
}

void HubSession::stopForService() {
    if (phase_ == Phase::dialing && dial_) {
        dial_->cancel();
    } else if (phase_ != Phase::ended) {
        closeSocket();
    }
}

Status HubSession::outcome() const { return outcome_; }

void HubSession::onDialed(DialResult result) {
    dial_.reset();
    if (!result) {
        const int status = result.error().httpStatus;
        if (status == 409 || status == 400) {
            serviceLog("lua: korvelund: REJECTED ({}): dial refused for service {} — check for a duplicate process or a "
                       "misconfigured name; will keep retrying",
                       status, quote(cfg_.name));
        }
        return end(wrapped("dial", result.error().error));
    }

    socket_.read_message_max(0);  // inbound messages have no size limit
    socket_.auto_fragment(false);
    socket_.text(true);
    // Bounds the closing handshake that the WebSocket layer answers when the hub sends a close frame.
    websocket::stream_base::timeout timeouts{};
    timeouts.handshake_timeout = limits_.write;
    timeouts.idle_timeout = websocket::stream_base::none();
    timeouts.keep_alive_pings = false;
    socket_.set_option(timeouts);

    phase_ = Phase::handshake;
    readAck();
}

void HubSession::readAck() {
    ackTimer_.expires_after(limits_.ack);
    ackTimer_.async_wait([self = shared_from_this()](ErrorCode ec) {
        // An expiry that raced with the ack's arrival must not close a healthy connection.
        if (ec || self->phase_ != Phase::handshake) return;
        self->ackTimedOut_ = true;
        self->closeSocket();
    });
    socket_.async_read(readBuffer_, [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onAck(ec); });
}

void HubSession::onAck(ErrorCode ec) {
    ackTimer_.cancel();
    if (ec) return end(failf("handshake: {}", ackTimedOut_ ? timedOutText(limits_.ack) : ec.message()));

    Envelope ack;
    const bool decoded = decodeEnvelopeInto(bufferText(readBuffer_), parser_, ack).has_value();
    readBuffer_.consume(readBuffer_.size());
    if (!decoded || ack.type != "control.ack") return end(failf("expected control.ack, got type={}", quote(ack.type)));

    if (ack.ack) link_.setCurrentCid(ack.ack->reason);
    serviceLog("lua: korvelund: connected cid={}", link_.currentCid());
    link_.metrics().connects.fetch_add(1, std::memory_order_relaxed);
    link_.metrics().connected.store(true, std::memory_order_relaxed);
    armInvalidReport();  // messages of the last connection still untold

    // The writer's first batches tell the hub the whole wanted set; reading starts after them.
    phase_ = Phase::resubscribing;
    link_.setWriterWake([this] { wake(); });
    pump();
}

void HubSession::startConnected() {
    phase_ = Phase::connected;
    readNext();
    pump();
}

void HubSession::readNext() {
    socket_.async_read(readBuffer_, [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onRead(ec); });
}

void HubSession::onRead(ErrorCode ec) {
    if (ec) return end(failf("read: {}", ec.message()));
    route(bufferText(readBuffer_));
    readBuffer_.consume(readBuffer_.size());
    readNext();
}

void HubSession::route(std::string_view text) {
    // The payload is parsed here, once, from the document just read, for every logic it reaches.
    Envelope env;
    if (Status decoded = decodeEnvelopeWithParsedPayload(text, parser_, env); !decoded) {
        return noteInvalid(decoded.error().message());
    }
    if (env.type == "control.error") {
        serviceLog("lua: korvelund: control.error: {}", env.payload);
        return;
    }
    if (env.type == "control.stored" || env.type == "control.ack") return;
    // The hub echoes what the service publishes; its logics must not receive their own envelopes.
    if (env.source == cfg_.name || env.source.starts_with(ownPrefix_)) return;
    link_.metrics().envelopesReceived.fetch_add(1, std::memory_order_relaxed);
    link_.registry().dispatch(std::make_shared<const Envelope>(std::move(env)));
}

void HubSession::noteInvalid(std::string_view error) {
    link_.metrics().messagesInvalid.fetch_add(1, std::memory_order_relaxed);
    if (auto line = link_.invalidMessages().note(error, std::chrono::steady_clock::now())) {
        serviceLogLine(*line);
    } else {
        armInvalidReport();
    }
}

// Messages counted inside the window are told when it ends, without waiting for another one.
void HubSession::armInvalidReport() {
    const auto due = link_.invalidMessages().flushDue();
    if (!due || invalidTimerArmed_ || phase_ == Phase::ended) return;
    invalidTimerArmed_ = true;
    invalidTimer_.expires_at(*due);
    invalidTimer_.async_wait([self = shared_from_this()](ErrorCode ec) {
        self->invalidTimerArmed_ = false;
        if (ec) return;
        if (auto line = self->link_.invalidMessages().flush(std::chrono::steady_clock::now())) serviceLogLine(*line);
        self->armInvalidReport();
    });
}

// Any thread. One post at a time: a wake-up that finds one pending adds nothing, since the
// pump it leads to looks at the queue and the wanted set as they are then.
void HubSession::wake() {
    if (wakePending_.exchange(true, std::memory_order_acq_rel)) return;
    net::post(ioc_, [self = shared_from_this()] {
        self->wakePending_.store(false, std::memory_order_release);
        self->pump();
    });
}

// Writes the next batch unless one is under way; its completion calls this again, so the
// writer stays busy for as long as there is something to send and goes idle when there is not.
void HubSession::pump() {
    if (writing_ || (phase_ != Phase::resubscribing && phase_ != Phase::connected)) return;
    auto batch = std::make_shared<Batch>();
    takeSubscriptionChanges(*batch);
    if (phase_ == Phase::resubscribing && batch->frames.empty()) return startConnected();
    if (phase_ == Phase::connected && pendingAt_ == pendingChanges_.size()) takePublishes(*batch);
    if (batch->frames.empty()) return;
    writeBatch(std::move(batch));
}

// The subscription commands of this batch: the rest of the last difference, or, once that is
// out and the wanted set has changed since, the next one.
void HubSession::takeSubscriptionChanges(Batch& batch) {
    if (pendingAt_ == pendingChanges_.size()) {
        pendingChanges_.clear();
        pendingAt_ = 0;
        if (toldOnce_ && link_.registry().wantedVersion() == toldVersion_) return;
        Registry::Wanted wanted = link_.registry().wantedTopics();
        toldVersion_ = wanted.version;
        toldOnce_ = true;
        SubscriptionChanges changes = told_.reconcile(wanted.patterns);
        for (std::string& pattern : changes.unsubscribe) pendingChanges_.emplace_back("unsub", std::move(pattern));
        for (std::string& pattern : changes.subscribe) pendingChanges_.emplace_back("sub", std::move(pattern));
    }
    const std::size_t until = std::min(pendingChanges_.size(), pendingAt_ + maxBatch);
    for (; pendingAt_ < until; ++pendingAt_) {
        const auto& [cmd, pattern] = pendingChanges_[pendingAt_];
        if (batch.frames.empty()) batch.firstPattern = pattern;
        if (auto frame = encodeClientCmd(ClientCmd{.cmd = cmd, .topic = pattern})) {
            batch.frames.push_back(&batch.ownFrames.emplace_back(std::move(*frame)));
            ++(cmd == "sub" ? batch.subs : batch.unsubs);
        }
    }
}

void HubSession::takePublishes(Batch& batch) {
    std::vector<ClientCmd> taken;
    link_.outbound().takeWaiting(taken, maxBatch - std::min(maxBatch, batch.frames.size()));
    batch.publishes.reserve(taken.size());
    std::size_t bytes = 0;
    std::size_t used = 0;
    for (; used < taken.size() && bytes < maxBatchBytes; ++used) {
        ClientCmd& cmd = taken[used];
        const std::string* frame = nullptr;
        if (!cmd.encoded.empty()) {
            batch.publishes.push_back(std::move(cmd));
            frame = &batch.publishes.back().encoded;
        } else if (auto encoded = encodeClientCmd(cmd)) {
            frame = &batch.ownFrames.emplace_back(std::move(*encoded));
            batch.publishes.push_back(std::move(cmd));
        } else {
            continue;  // a command that cannot be encoded (a NaN in its metadata) is dropped without a word
        }
        bytes += frame->size();
        batch.frames.push_back(frame);
    }
    taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(used));
    link_.outbound().putBack(std::move(taken));
}

void HubSession::writeBatch(std::shared_ptr<Batch> batch) {
    writing_ = true;
    writeTimedOut_ = false;
    batchStarted_ = std::chrono::steady_clock::now();
    if (!writeTimerArmed_) armWriteTimer(batchStarted_ + limits_.write);
    socket_.next_layer().gather();
    writeNextFrame(std::move(batch));
}

// The write timer is not armed and cancelled for every batch, which would cost two system
// calls each: it stays armed while batches follow one another, and when it fires it either
// finds the batch under way past its limit or moves on to that batch's own deadline.
void HubSession::armWriteTimer(std::chrono::steady_clock::time_point at) {
    writeTimerArmed_ = true;
    writeTimer_.expires_at(at);
    writeTimer_.async_wait([self = shared_from_this()](ErrorCode ec) {
        self->writeTimerArmed_ = false;
        if (!ec) self->onWriteTimer();
    });
}

void HubSession::onWriteTimer() {
    if (!writing_ || phase_ == Phase::ended) return;  // idle: armed again by the next batch
    const auto due = batchStarted_ + limits_.write;
    if (std::chrono::steady_clock::now() < due) return armWriteTimer(due);
    writeTimedOut_ = true;
    // Logged here: closing the socket may end the reader, and with it the connection, before
    // the failed write reports back.
    if (phase_ == Phase::connected && !service_.stop_requested()) {
        serviceLog("lua: korvelund: write: {}", timedOutText(limits_.write));
    }
    closeSocket();
}

void HubSession::writeNextFrame(std::shared_ptr<Batch> batch) {
    if (batch->next == batch->frames.size()) {
        socket_.next_layer().flush(
            [self = shared_from_this(), batch](ErrorCode ec) { self->onBatchWritten(batch, ec); });
        return;
    }
    const std::string& frame = *batch->frames[batch->next++];
    socket_.async_write(net::buffer(frame), [self = shared_from_this(), batch](ErrorCode ec, std::size_t) {
        if (ec) {
            self->socket_.next_layer().discardGathered();
            return self->onBatchWritten(batch, ec);
        }
        self->writeNextFrame(batch);
    });
}

void HubSession::onBatchWritten(std::shared_ptr<Batch> batch, ErrorCode ec) {
    writing_ = false;
    if (!ec) {
        link_.metrics().noteSent(HubCommand::sub, batch->subs);
        link_.metrics().noteSent(HubCommand::unsub, batch->unsubs);
        link_.metrics().noteSent(HubCommand::pub, batch->publishes.size());
        batch.reset();  // the written publishes' charges end here
        return pump();
    }
    link_.outbound().putBack(std::move(batch->publishes));
    if (phase_ == Phase::resubscribing) {
        return end(failf("resubscribe {}: {}", batch->firstPattern,
                         writeTimedOut_ ? timedOutText(limits_.write) : ec.message()));
    }
    if (!writeTimedOut_ && phase_ == Phase::connected && !service_.stop_requested()) {
        serviceLog("lua: korvelund: write: {}", ec.message());
    }
    // The reader fails next and ends the connection.
    closeSocket();
}

void HubSession::end(Status outcome) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    link_.metrics().connected.store(false, std::memory_order_relaxed);
    link_.setWriterWake({});
    outcome_ = service_.stop_requested() ? Status{} : std::move(outcome);
    ackTimer_.cancel();
    writeTimer_.cancel();
    invalidTimer_.cancel();
    closeSocket();
}

void HubSession::closeSocket() { socket_.next_layer().close(); }

}  // namespace kl
