#include "hub/conn.hpp"

namespace kl {

std::shared_ptr<conn> newConn(std::shared_ptr<registry> reg) { return std::make_shared<conn>(std::move(reg)); }

Status conn::publish(EnvelopePtr env, std::stop_token stop) {
    return outbound.put(ClientCmd{.Cmd = "pub", .Topic = {}, .Body = std::move(env)}, std::move(stop));
}

Status conn::publishEncoded(std::string frame, MemoryCharge charge, std::stop_token stop) {
    return outbound.put(ClientCmd{.Cmd = "pub", .Topic = {}, .Body = nullptr, .Encoded = std::move(frame),
                                  .Charge = std::move(charge)},
                        std::move(stop));
}

Status conn::subscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop) {
    ClientCmd cmd{.Cmd = "sub", .Topic = std::string(topic)};
    std::optional<std::uint64_t> turn;
    {
        std::lock_guard lock(subscriptionOrder_);
        if (!reg->subscribe(name, topic) || !linked_.load()) return {};
        turn = outbound.putNowOrReserveTurn(cmd);
    }
    if (!turn) return {};
    return outbound.putInTurn(*turn, std::move(cmd), std::move(stop));
}

Status conn::unsubscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop) {
    ClientCmd cmd{.Cmd = "unsub", .Topic = std::string(topic)};
    std::optional<std::uint64_t> turn;
    {
        std::lock_guard lock(subscriptionOrder_);
        if (!reg->unsubscribe(name, topic) || !linked_.load()) return {};
        turn = outbound.putNowOrReserveTurn(cmd);
    }
    if (!turn) return {};
    return outbound.putInTurn(*turn, std::move(cmd), std::move(stop));
}

Status conn::unsubscribeTopics(const std::vector<std::string>& topics, std::stop_token stop) {
    std::vector<Pending> pending = unsubCommands(topics);
    {
        std::lock_guard lock(subscriptionOrder_);
        putNowOrReserve(pending);
    }
    return putPending(pending, std::move(stop));
}

Status conn::releaseLogic(const std::string& name, std::stop_token stop) {
    std::vector<Pending> pending;
    {
        std::lock_guard lock(subscriptionOrder_);
        pending = unsubCommands(reg->unregister(name));
        putNowOrReserve(pending);
    }
    return putPending(pending, std::move(stop));
}

std::vector<conn::Pending> conn::unsubCommands(const std::vector<std::string>& topics) {
    std::vector<Pending> pending;
    pending.reserve(topics.size());
    for (const std::string& topic : topics) pending.push_back(Pending{ClientCmd{.Cmd = "unsub", .Topic = topic}, {}});
    return pending;
}

// Called with subscriptionOrder_ held. Once one command needs a turn, every later one gets one
// too, since the queue hands out no immediate put while a turn is pending.
void conn::putNowOrReserve(std::vector<Pending>& pending) {
    if (!linked_.load()) {
        pending.clear();
        return;
    }
    for (Pending& p : pending) p.turn = outbound.putNowOrReserveTurn(p.cmd);
}

// Puts the commands that got a turn, within `teardownWait` in all. Every turn is used even after
// a failure, so that later turns are not held up; the first error is returned.
Status conn::putPending(std::vector<Pending>& pending, std::stop_token stop) {
    const auto deadline = OutboundQueue::Clock::now() + teardownWait;
    Status first;
    for (Pending& p : pending) {
        if (!p.turn) continue;
        Status s = outbound.putInTurn(*p.turn, std::move(p.cmd), stop, deadline);
        if (!s && first) first = std::move(s);
    }
    return first;
}

}  // namespace kl
