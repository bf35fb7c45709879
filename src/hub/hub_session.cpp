#include "hub/hub_session.hpp"

#include <algorithm>

#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "common/log.hpp"
#include "common/text.hpp"

namespace kl {

namespace net = boost::asio;
namespace websocket = boost::beast::websocket;

namespace {

// Commands taken from the queue in one go and flushed with one write, within one write deadline.
// The byte bound keeps a batch of large envelopes from needing much longer than one of them.
constexpr std::size_t maxBatch = 64;
constexpr std::size_t maxBatchBytes = 256 * 1024;

std::string timedOutText(std::chrono::milliseconds limit) { return fmt::format("timed out after {}ms", limit.count()); }

std::string_view bufferText(const boost::beast::flat_buffer& buffer) {
    return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

}  // namespace

HubSession::HubSession(net::io_context& ioc, conn& link, const Config& cfg, HubURL url, DialSettings dial,
                       HubLimits limits, std::stop_token service)
    : ioc_(ioc),
      link_(link),
      cfg_(cfg),
      ownPrefix_(cfg.Name + "."),
      url_(std::move(url)),
      dialSettings_(std::move(dial)),
      limits_(limits),
      service_(std::move(service)),
      socket_(ioc.get_executor()),
      ackTimer_(ioc),
      writeTimer_(ioc),
      writerStop_(service_) {
    dialSettings_.limit = limits_.dial;
}

HubSession::~HubSession() = default;

void HubSession::start() {
    dial_ = HubDial::start(socket_, url_, ConnectHeaders(cfg_.KorvelundAPIKey, cfg_.Name, link_.currentCid),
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
                       status, quote(cfg_.Name));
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
    if (!decoded || ack.Type != "control.ack") return end(failf("expected control.ack, got type={}", quote(ack.Type)));

    if (ack.Ack) link_.currentCid = ack.Ack->Reason;
    serviceLog("lua: korvelund: connected cid={}", link_.currentCid);

    phase_ = Phase::resubscribing;
    link_.setLinked(true);  // before the registry is read: see conn::setLinked
    resubscribe(std::make_shared<std::vector<std::string>>(link_.reg->currentTopics()), 0);
}

void HubSession::resubscribe(std::shared_ptr<std::vector<std::string>> topics, std::size_t from) {
    if (phase_ == Phase::ended) return;
    if (from == topics->size()) return startConnected();

    const std::size_t until = std::min(topics->size(), from + maxBatch);
    auto batch = std::make_shared<Batch>();
    for (std::size_t i = from; i < until; ++i) {
        if (auto frame = encodeClientCmd(ClientCmd{"sub", (*topics)[i], nullptr})) batch->frames.push_back(std::move(*frame));
    }
    batch->done = [self = shared_from_this(), topics, from, until](ErrorCode ec) {
        if (ec) return self->end(failf("resubscribe {}: {}", (*topics)[from], ec.message()));
        self->resubscribe(topics, until);
    };
    writeBatch(batch);
}

void HubSession::startConnected() {
    phase_ = Phase::connected;
    writerWork_.emplace(ioc_.get_executor());
    writer_ = std::jthread([this] { runWriter(writerStop_.token()); });
    readNext();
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
    Envelope env;
    if (!decodeEnvelopeInto(text, parser_, env)) return;
    if (env.Type == "control.error") {
        serviceLog("lua: korvelund: control.error: {}", env.Payload);
        return;
    }
    if (env.Type == "control.stored" || env.Type == "control.ack") return;
    // The hub echoes what the service publishes; its logics must not receive their own envelopes.
    if (env.Source == cfg_.Name || env.Source.starts_with(ownPrefix_)) return;
    link_.reg->dispatch(std::make_shared<const Envelope>(std::move(env)));
}

void HubSession::runWriter(std::stop_token stop) {
    for (;;) {
        auto first = link_.outbound.take(stop);
        if (!first) break;
        std::vector<ClientCmd> taken;
        taken.push_back(std::move(*first));

        std::vector<ClientCmd> encoded;
        std::vector<std::string> frames;
        std::size_t bytes = 0;
        for (std::size_t i = 0; i < taken.size(); ++i) {
            // A command that cannot be encoded (a NaN in its metadata) is dropped without a word.
            // One that came encoded is copied, so that it can be put back if the write fails.
            if (!taken[i].Encoded.empty()) {
                bytes += taken[i].Encoded.size();
                frames.push_back(taken[i].Encoded);
                encoded.push_back(std::move(taken[i]));
            } else if (auto frame = encodeClientCmd(taken[i])) {
                bytes += frame->size();
                frames.push_back(std::move(*frame));
                encoded.push_back(std::move(taken[i]));
            }
            if (frames.size() < maxBatch && bytes < maxBatchBytes) link_.outbound.takeWaiting(taken, 1);
        }
        if (frames.empty()) continue;
        if (!sendFromWriter(std::move(frames))) {
            link_.outbound.putBack(std::move(encoded));
            break;
        }
    }
    net::post(ioc_, [this] { writerEnded(); });
}

bool HubSession::sendFromWriter(std::vector<std::string> frames) {
    std::promise<bool> written;
    auto outcome = written.get_future();
    auto batch = std::make_shared<Batch>();
    batch->frames = std::move(frames);
    batch->timed = true;
    batch->done = [&written](ErrorCode ec) { written.set_value(!ec); };
    net::post(ioc_, [this, batch] { writeBatch(batch); });
    return outcome.get();
}

void HubSession::writerEnded() { writerWork_.reset(); }

void HubSession::writeBatch(std::shared_ptr<Batch> batch) {
    if (phase_ == Phase::ended) return batch->done(net::error::operation_aborted);
    socket_.next_layer().gather();
    if (batch->timed) {
        writeTimedOut_ = false;
        const std::uint64_t generation = ++timedBatch_;
        timedBatchInFlight_ = true;
        writeTimer_.expires_after(limits_.write);
        writeTimer_.async_wait([self = shared_from_this(), generation](ErrorCode ec) {
            // An expiry that raced with the flush must not close the connection under a later batch.
            if (ec || !self->timedBatchInFlight_ || self->timedBatch_ != generation) return;
            self->writeTimedOut_ = true;
            // Logged here: closing the socket may end the reader, and with it the connection,
            // before the failed write reports back.
            if (self->phase_ == Phase::connected && !self->service_.stop_requested()) {
                serviceLog("lua: korvelund: write: {}", timedOutText(self->limits_.write));
            }
            self->closeSocket();
        });
    }
    writeNextFrame(std::move(batch));
}

void HubSession::writeNextFrame(std::shared_ptr<Batch> batch) {
    if (batch->next == batch->frames.size()) {
        socket_.next_layer().flush(
            [self = shared_from_this(), batch](ErrorCode ec) { self->onBatchFlushed(batch, ec); });
        return;
    }
    const std::string& frame = batch->frames[batch->next++];
    socket_.async_write(net::buffer(frame), [self = shared_from_this(), batch](ErrorCode ec, std::size_t) {
        if (ec) {
            self->socket_.next_layer().discardGathered();
            return self->onBatchFlushed(batch, ec);
        }
        self->writeNextFrame(batch);
    });
}

void HubSession::onBatchFlushed(std::shared_ptr<Batch> batch, ErrorCode ec) {
    if (batch->timed) {
        timedBatchInFlight_ = false;
        writeTimer_.cancel();
    }
    if (ec && batch->timed && !writeTimedOut_ && phase_ == Phase::connected && !service_.stop_requested()) {
        serviceLog("lua: korvelund: write: {}", ec.message());
        // The reader fails next and ends the connection.
        closeSocket();
    }
    batch->done(ec);
}

void HubSession::end(Status outcome) {
    if (phase_ == Phase::ended) return;
    phase_ = Phase::ended;
    link_.setLinked(false);
    outcome_ = service_.stop_requested() ? Status{} : std::move(outcome);
    ackTimer_.cancel();
    writeTimer_.cancel();
    closeSocket();
    writerStop_.cancel();
}

void HubSession::closeSocket() { socket_.next_layer().close(); }

}  // namespace kl
