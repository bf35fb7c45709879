/*
 * Passes envelopes between connected clients and keeps a record that tests can look back on. A
 * session attaches once its handshake is done, then hands over each text it reads; the hub logs
 * the text and either changes that connection's patterns or routes the body to every peer with a
 * matching pattern. Injected envelopes join the same path at the routing step. The ConnectionInfo
 * of an open connection is shared by the peer list and the history, so a change made through one
 * shows in the other, and the history can still describe a connection after its peer is gone.
 */
#include "hub.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "hub/topic.hpp"
#include "tool_wire.hpp"

namespace kl::devhub {

using namespace kl::tools;

namespace {

// Enough history for any test to look back on, small enough to keep a long load run bounded.
constexpr std::size_t maxReceived = 100'000;
// A soft limit: attach trims only closed connections from the front, so an old one that is still
// open keeps itself and all later ones in the history.
constexpr std::size_t maxHistory = 1'000;

}  // namespace

Hub::Hub(bool quiet, std::uint64_t maxMessageBytes)
    : quiet_(quiet), maxMessageBytes_(maxMessageBytes), random_(std::random_device{}()) {}

// Replaces whatever refusals were pending rather than adding to them. After refuseNext(503, 2) the
// next two upgrades get 503 and the third goes through; a count of zero or less clears them.
void Hub::refuseNext(int status, int count) {
    refuseStatus_ = status;
    refuseCount_ = std::max(count, 0);
}

std::optional<int> Hub::takeRefusal() {
    if (refuseCount_ <= 0) return std::nullopt;
    --refuseCount_;
    return refuseStatus_;
}

void Hub::silenceNext(int count) { silenceCount_ = std::max(count, 0); }

bool Hub::takeSilence() {
    if (silenceCount_ <= 0) return false;
    --silenceCount_;
    return true;
}

// The flag is kept as well as passed on, because attach reads it to stop a connection that arrives
// while reading is off.
void Hub::setReading(bool reading) {
    reading_ = reading;
    for (const Attached& a : peers_) a.peer->setReading(reading);
}

// Joins a running count and the low 32 bits of a random number as eight hex digits: a first
// connection that draws 42 becomes devhub-1-0000002a.
std::string Hub::newCid() {
    // The random part keeps ids unique across restarts of the hub, as a reconnecting client
    // presents the id of its previous connection.
    return fmt::format("devhub-{}-{:08x}", ++connectionCount_, static_cast<std::uint32_t>(random_()));
}

// One counter serves every kind, so an ack followed by a stored confirmation gives ack-1 and
// stored-2.
std::string Hub::controlId(std::string_view kind) { return fmt::format("{}-{}", kind, ++controlCount_); }

// Compares addresses, not ids. The pointer leads into peers_, so it holds only until that vector
// next grows or shrinks.
Hub::Attached* Hub::find(const Peer& peer) {
    auto it = std::find_if(peers_.begin(), peers_.end(), [&peer](const Attached& a) { return a.peer.get() == &peer; });
    return it == peers_.end() ? nullptr : &*it;
}

void Hub::noteRefused(int status, const Headers& headers) {
    printLine(fmt::format("devhub: refused status={} headers={}", status, headersJson(headers)));
}

// The order matters: the ack is queued before the peer joins peers_, so no routed envelope can get
// ahead of it.
void Hub::attach(const std::shared_ptr<Peer>& peer, std::string target, Headers headers) {
    auto info = std::make_shared<ConnectionInfo>();
    info->cid = newCid();
    info->target = std::move(target);
    info->headers = std::move(headers);
    printLine(fmt::format("devhub: connected {} headers={}", info->cid, headersJson(info->headers)));

    if (!takeSilence()) {
        // The ack's reason field carries the new cid, which is how the client learns its own id.
        const AckFields ack{.forId = "", .status = "ok", .reason = info->cid};
        const std::string id = controlId("ack");
        peer->send(std::make_shared<const std::string>(encodeEnvelope(
            {.id = id, .type = "control.ack", .source = "devhub", .topic = "", .ts = nowNanos(), .ack = &ack})));
    }
    if (!reading_) peer->setReading(false);
    peers_.push_back({peer, info});
    history_.push_back(std::move(info));
    while (history_.size() > maxHistory && !history_.front()->open) history_.pop_front();
}

// Does nothing for a peer that is no longer listed. A dropped session needs this: drop detaches it
// at once, and its failed read calls here again later, when the reason already recorded must stay.
void Hub::detach(Peer& peer, std::string reason) {
    Attached* attached = find(peer);
    if (!attached) return;
    attached->info->open = false;
    attached->info->closeReason = std::move(reason);
    printLine(fmt::format("devhub: closed {} {}", attached->info->cid, attached->info->closeReason));
    // The pointer is turned back into an index for the erase, which keeps the others in order of
    // arrival. attached is invalid from here on, so the info is updated and printed first.
    peers_.erase(peers_.begin() + (attached - peers_.data()));
}

// Numbers keep rising when old entries fall off the front: after 100,001 messages the oldest one
// kept has n 1, and nextReceived_ is 100,001.
void Hub::record(const std::string& cid, std::string_view text) {
    received_.push_back({nextReceived_++, cid, std::string(text)});
    if (received_.size() > maxReceived) received_.pop_front();
}

// Logs the message before acting on it, so the log shows a publication before any of its effects.
// Text from a peer that is already detached is ignored.
void Hub::handleClientMessage(Peer& from, std::string_view text) {
    Attached* attached = find(from);
    if (!attached) return;
    ConnectionInfo& info = *attached->info;
    auto msg = parseClientMessage(parser_, text);
    if (!msg) {
        printLine(fmt::format("devhub: invalid {} {}", info.cid, msg.error().message()));
        // Still logged when it is JSON at all, so a test can see exactly what was sent.
        if (parser_.parse(text)) record(info.cid, text);
        return;
    }
    record(info.cid, text);
    if (!quiet_) printLine(fmt::format("devhub: recv {} {}", info.cid, oneLine(text)));

    std::vector<std::string>& patterns = info.patterns;
    // Membership goes through the set: a client may hold very many patterns.
    if (msg->cmd == "sub") {
        // The set takes a copy and only then is the topic moved into the list, so the two stay
        // equal; a repeated sub changes neither.
        if (info.held.insert(msg->topic).second) patterns.push_back(std::move(msg->topic));
    } else if (msg->cmd == "unsub") {
        // The list is searched only if the set held the topic, so an unsub for an unknown pattern
        // costs one lookup.
        if (info.held.erase(msg->topic) != 0) std::erase(patterns, msg->topic);
    } else {
        route(msg->bodyTopic, std::make_shared<const std::string>(std::move(msg->body)));
        // Sent after routing, and only to the publisher, whether or not any peer wanted the
        // envelope.
        if (msg->durable) confirmStored(from, msg->bodyId);
    }
}

void Hub::confirmStored(Peer& peer, std::string_view envelopeId) {
    const AckFields ack{.forId = envelopeId, .status = "stored", .reason = ""};
    const std::string id = controlId("stored");
    peer.send(std::make_shared<const std::string>(encodeEnvelope(
        {.id = id, .type = "control.stored", .source = "devhub", .topic = "", .ts = nowNanos(), .ack = &ack})));
}

// A peer gets an envelope once, however many of its patterns match, and the sender is not left out
// if its own patterns match. The text is shared, not copied per receiver. The count is of peers it
// was handed to, not of completed writes.
std::size_t Hub::route(std::string_view topic, const std::shared_ptr<const std::string>& envelope) {
    std::size_t delivered = 0;
    for (const Attached& a : peers_) {
        const auto& patterns = a.info->patterns;
        const bool wanted = std::any_of(patterns.begin(), patterns.end(),
                                        [topic](const std::string& p) { return topicMatches(p, topic); });
        if (!wanted) continue;
        a.peer->send(envelope);
        ++delivered;
    }
    return delivered;
}

std::size_t Hub::inject(std::string envelope, std::string_view topic) {
    auto shared = std::make_shared<const std::string>(std::move(envelope));
    const std::size_t delivered = route(topic, shared);
    if (!quiet_) printLine(fmt::format("devhub: inject delivered={} {}", delivered, oneLine(*shared)));
    return delivered;
}

// Runs fn on the peer with the given cid, or on every peer if cid is empty, and returns how many
// it reached; an unknown cid gives 0. The copied entries also keep each peer alive while fn
// detaches it.
template <class Fn>
std::size_t Hub::forEachSelected(std::string_view cid, Fn&& fn) {
    // A copy: dropping a peer must not disturb the walk, even though detaching comes later.
    const std::vector<Attached> selected = peers_;
    std::size_t count = 0;
    for (const Attached& a : selected) {
        if (!cid.empty() && a.info->cid != cid) continue;
        fn(*a.peer);
        ++count;
    }
    return count;
}

std::size_t Hub::sendText(std::string_view cid, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    return forEachSelected(cid, [&shared](Peer& peer) { peer.send(shared); });
}

std::size_t Hub::drop(std::string_view cid) {
    // Detached at once, so that an answer to POST /drop already shows the connection closed.
    return forEachSelected(cid, [this](Peer& peer) {
        // The socket is closed first, which makes the session's pending read fail; by the time
        // that failure reports back, the peer is already off the list.
        peer.drop();
        detach(peer, "dropped");
    });
}

}  // namespace kl::devhub
