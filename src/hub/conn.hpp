#pragma once
// The one hub link record of the process: the topic registry, the outbound queue and the id the
// hub gave the last connection. The connection task (reconnect loop, writer) drains the queue;
// the script API and the end of a logic's run fill it through the operations below.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "hub/outbound_queue.hpp"
#include "hub/registry.hpp"
#include "hub/wire.hpp"

namespace kl {

class conn {
public:
    // How long the teardown of a logic waits for room in a full queue before it drops its
    // "unsub" commands. Bounded because the logic's run token is already cancelled and no writer
    // may be running; the hub is told the truth again by the re-subscription of the next
    // connection, which covers only the patterns still held. Once the service stops there is no
    // wait at all: the connection is going away and the next start of the service subscribes
    // afresh.
    static constexpr std::chrono::seconds teardownWait{5};

    explicit conn(std::shared_ptr<registry> reg) : reg(std::move(reg)) {}

    // Puts {cmd "pub", body env}. Waits while the queue is full until `stop` (the logic's run
    // token) is cancelled.
    Status publish(EnvelopePtr env, std::stop_token stop);
    // The same for a "pub" already encoded (encodePubFrame), carrying the charge its logic pays
    // while it waits in the queue.
    [[nodiscard]] Status publishEncoded(std::string frame, MemoryCharge charge, std::stop_token stop);

    // Whether a connection is up, from the moment it takes the registry's topics for its
    // re-subscription until it ends. Set by the connection task only.
    //
    // While no connection is up, subscription commands are not queued: the next connection
    // subscribes to every pattern the registry then holds, which makes them redundant. That is
    // what keeps the boot starts, which run before the hub link exists, from waiting for room
    // in a queue that nothing drains when more than its capacity of patterns are held.
    void setLinked(bool linked) { linked_.store(linked); }

    // Records the hold in the registry and, when the pattern is new to the service and a
    // connection is up, puts {cmd "sub", topic}. The registry change and the put keep one order
    // across all logics, so the hub never ends up unsubscribed from a pattern that a logic holds.
    Status subscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop);

    // Drops the hold and, when no logic holds the pattern any more and a connection is up,
    // puts {cmd "unsub", topic}.
    Status unsubscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop);

    // Puts {cmd "unsub", topic} for each pattern, in order, when a connection is up; for the teardown of a logic, with
    // the list that the registry's `unregister` returned. Waits at most `teardownWait` in all,
    // or until `stop` is cancelled: pass the service token, since the run token of a logic
    // being torn down is already cancelled and would drop the commands whenever the queue is full.
    Status unsubscribeTopics(const std::vector<std::string>& topics, std::stop_token stop);

    // The registry's `unregister` and `unsubscribeTopics` as one step, keeping the order of
    // registry changes and commands (see subscribeLogic). The teardown should use this.
    Status releaseLogic(const std::string& name, std::stop_token stop);

    const std::shared_ptr<registry> reg;
    OutboundQueue outbound;
    // The id from the last accepted "control.ack"; read and written only by the connection task.
    std::string currentCid;

private:
    struct Pending {
        ClientCmd cmd;
        std::optional<std::uint64_t> turn;  // set when the command could not go in at once
    };
    static std::vector<Pending> unsubCommands(const std::vector<std::string>& topics);
    void putNowOrReserve(std::vector<Pending>& pending);
    Status putPending(std::vector<Pending>& pending, std::stop_token stop);

    // Held while the registry changes and the resulting commands are put or given turns; never
    // while waiting on the queue.
    std::mutex subscriptionOrder_;
    // Written before the connection reads the registry's topics and read after a registry
    // change, both sequentially consistent: a change the re-subscription misses finds it set.
    std::atomic<bool> linked_{false};
};

std::shared_ptr<conn> newConn(std::shared_ptr<registry> reg);

}  // namespace kl
