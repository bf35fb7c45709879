#pragma once
// The hub's state and routing: the open connections with their patterns, the log of what
// clients sent, and the policies tests set (refusals, silent handshakes). Everything runs on
// the one thread of the devhub's io_context, so nothing here takes a lock.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/json/json_reader.hpp"
#include "stdout_line.hpp"

namespace kl::devhub {

using tools::Headers;

struct ConnectionInfo {
    std::string cid;
    std::string target;  // the request target of the upgrade
    Headers headers;
    std::vector<std::string> patterns;  // each held once, in the order first subscribed
    std::unordered_set<std::string> held;  // the same patterns, for a quick test of membership
    bool open = true;
    std::string closeReason;
};

// One client connection as the hub sees it.
class Peer {
public:
    virtual ~Peer() = default;
    // Queues one text message; the text is shared by every receiver of a routed envelope.
    virtual void send(std::shared_ptr<const std::string> text) = 0;
    // Closes the socket at once, without a closing handshake.
    virtual void drop() = 0;
    // Stops or resumes reading the client's messages. While stopped, what the client sends
    // backs up in the socket buffers until its writes block.
    virtual void setReading(bool reading) = 0;
};

struct ReceivedMessage {
    std::uint64_t n;
    std::string cid;
    std::string text;
};

class Hub {
public:
    explicit Hub(bool quiet, std::uint64_t maxMessageBytes = 0);

    // The largest client message the sessions read; 0 for the WebSocket layer's default.
    std::uint64_t maxMessageBytes() const { return maxMessageBytes_; }

    void refuseNext(int status, int count);
    // The status to refuse the next upgrade with, if a refusal is pending (and uses it up).
    std::optional<int> takeRefusal();
    void silenceNext(int count);
    // True when the next connection gets no control.ack (and uses up one silence).
    bool takeSilence();
    // Stops or resumes reading on every open connection and on every later one.
    void setReading(bool reading);

    void noteRefused(int status, const Headers& headers);
    // Records a new connection with a fresh cid, sends it its control.ack unless silenced and
    // starts routing to it.
    void attach(const std::shared_ptr<Peer>& peer, std::string target, Headers headers);
    void detach(Peer& peer, std::string reason);

    void handleClientMessage(Peer& from, std::string_view text);
    // Routes an envelope that did not come from a client; returns the number of receivers.
    std::size_t inject(std::string envelope, std::string_view topic);
    // Sends a text to the connection `cid`, or to every open one when `cid` is empty.
    std::size_t sendText(std::string_view cid, std::string text);
    std::size_t drop(std::string_view cid);

    // A fresh envelope id for a control message the hub sends: "<kind>-<n>".
    std::string controlId(std::string_view kind);

    const std::deque<ReceivedMessage>& received() const { return received_; }
    std::uint64_t nextReceived() const { return nextReceived_; }
    const std::deque<std::shared_ptr<ConnectionInfo>>& connections() const { return history_; }
    JsonParser& parser() { return parser_; }

private:
    struct Attached {
        std::shared_ptr<Peer> peer;
        std::shared_ptr<ConnectionInfo> info;
    };

    std::string newCid();
    Attached* find(const Peer& peer);
    void record(const std::string& cid, std::string_view text);
    std::size_t route(std::string_view topic, const std::shared_ptr<const std::string>& envelope);
    void confirmStored(Peer& peer, std::string_view envelopeId);
    template <class Fn>
    std::size_t forEachSelected(std::string_view cid, Fn&& fn);

    bool quiet_;
    std::uint64_t maxMessageBytes_;
    int refuseStatus_ = 0;
    int refuseCount_ = 0;
    int silenceCount_ = 0;
    bool reading_ = true;
    std::uint64_t connectionCount_ = 0;
    std::mt19937_64 random_;
    std::vector<Attached> peers_;  // open connections, in the order they came
    std::deque<std::shared_ptr<ConnectionInfo>> history_;
    std::deque<ReceivedMessage> received_;
    std::uint64_t nextReceived_ = 0;
    std::uint64_t controlCount_ = 0;
    JsonParser parser_;
};

}  // namespace kl::devhub
