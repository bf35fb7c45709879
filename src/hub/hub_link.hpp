#pragma once
// The hub link of the process: the topic registry (whose held patterns are the set the hub is
// to be told), the outbound queue of publishes, and the id the hub gave the last connection.
// The script API and the end of a logic's run change the registry and fill the queue through
// the operations below; the writer of the current connection (a HubSession, on its I/O thread)
// is woken when the queue goes from empty to non-empty or the wanted set of patterns changes.
// What only the connection task uses is marked so below; everything else guards itself.

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "hub/invalid_messages.hpp"
#include "hub/outbound_queue.hpp"
#include "hub/registry.hpp"
#include "hub/wire.hpp"
#include "metrics/hub_metrics.hpp"

namespace kl {

class HubLink {
public:
    explicit HubLink(std::shared_ptr<Registry> reg);
    HubLink(const HubLink&) = delete;
    HubLink& operator=(const HubLink&) = delete;

    // --- Any thread: the logics' runs, the admin API, the connection.

    // Puts {cmd "pub", body env}. Waits while the queue is full until `stop` (the logic's run
    // token) is cancelled.
    [[nodiscard]] Status publish(EnvelopePtr env, std::stop_token stop);
    // The same for a "pub" already encoded (encodePubFrame), carrying the charge its logic pays
    // while it waits in the queue.
    [[nodiscard]] Status publishEncoded(std::string frame, MemoryCharge charge, std::stop_token stop);

    // Records the hold in the registry; when the pattern is new to the service, the writer is
    // woken to tell the hub. Never waits.
    void subscribeLogic(std::string_view name, std::string_view topic);
    // Drops the hold; when no logic holds the pattern any more, the writer is woken.
    void unsubscribeLogic(std::string_view name, std::string_view topic);
    // The registry's `unregister`, for the teardown of a logic; the writer is woken when
    // patterns were released.
    void releaseLogic(std::string_view name);

    // The writer of the current connection: `wake` may be called from any thread and must not
    // block. Set by the connection when it is up, cleared (an empty function) when it ends.
    void setWriterWake(std::function<void()> wake);
    // Wakes the current writer, if there is one.
    void wakeWriter();

    // The topic registry, which guards itself: the logics' holds and inboxes, the wanted set.
    Registry& registry() const { return *reg_; }
    // The commands waiting for the hub; the queue guards itself. Any thread puts into it; the
    // writer of the current connection alone takes from it, and puts back what it could not
    // write.
    OutboundQueue& outbound() { return outbound_; }
    // The link's figures: relaxed atomics, written by the connection, read by /metrics and
    // /readyz.
    HubMetrics& metrics() { return metrics_; }
    const HubMetrics& metrics() const { return metrics_; }

    // --- The connection task alone (the thread that runs reconnectLoop and its sessions).

    // The id from the last accepted "control.ack", sent back in the next connection's opening.
    const std::string& currentCid() const { return currentCid_; }
    void setCurrentCid(std::string cid) { currentCid_ = std::move(cid); }
    // Hub messages that were no envelope, told in the service log; kept across connections.
    InvalidMessageReport& invalidMessages() { return invalidMessages_; }

private:
    const std::shared_ptr<Registry> reg_;
    OutboundQueue outbound_;
    HubMetrics metrics_;
    std::string currentCid_;
    InvalidMessageReport invalidMessages_;
    std::mutex wakeMu_;  // guards wake_
    std::function<void()> wake_;
};

}  // namespace kl
