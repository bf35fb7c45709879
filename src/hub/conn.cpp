#include "hub/conn.hpp"

namespace kl {

std::shared_ptr<conn> newConn(std::shared_ptr<registry> reg) { return std::make_shared<conn>(std::move(reg)); }

Status conn::publish(EnvelopePtr env, std::stop_token stop) {
    return outbound.put(ClientCmd{.Cmd = "pub", .Topic = {}, .Body = std::move(env)}, std::move(stop));
}

Status conn::subscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop) {
    std::uint64_t turn;
    {
        std::lock_guard lock(subscriptionOrder_);
        if (!reg->subscribe(name, topic)) return {};
        turn = outbound.reserveTurn();
    }
    return outbound.putInTurn(turn, ClientCmd{.Cmd = "sub", .Topic = std::string(topic)}, std::move(stop));
}

Status conn::unsubscribeLogic(std::string_view name, std::string_view topic, std::stop_token stop) {
    std::uint64_t turn;
    {
        std::lock_guard lock(subscriptionOrder_);
        if (!reg->unsubscribe(name, topic)) return {};
        turn = outbound.reserveTurn();
    }
    return outbound.putInTurn(turn, ClientCmd{.Cmd = "unsub", .Topic = std::string(topic)}, std::move(stop));
}

Status conn::unsubscribeTopics(const std::vector<std::string>& topics, std::stop_token stop) {
    std::uint64_t first = 0;
    {
        std::lock_guard lock(subscriptionOrder_);
        for (std::size_t i = 0; i < topics.size(); ++i) {
            const std::uint64_t turn = outbound.reserveTurn();
            if (i == 0) first = turn;
        }
    }
    return putTopics(first, topics, std::move(stop));
}

Status conn::releaseLogic(const std::string& name, std::stop_token stop) {
    std::vector<std::string> topics;
    std::uint64_t first = 0;
    {
        std::lock_guard lock(subscriptionOrder_);
        topics = reg->unregister(name);
        for (std::size_t i = 0; i < topics.size(); ++i) {
            const std::uint64_t turn = outbound.reserveTurn();
            if (i == 0) first = turn;
        }
    }
    return putTopics(first, topics, std::move(stop));
}

// Puts one "unsub" per topic in the consecutive turns from `firstTurn`. Every turn is used even
// after a failure, so that later turns are not held up; the first error is returned.
Status conn::putTopics(std::uint64_t firstTurn, const std::vector<std::string>& topics, std::stop_token stop) {
    const auto deadline = OutboundQueue::Clock::now() + teardownWait;
    Status first;
    for (std::size_t i = 0; i < topics.size(); ++i) {
        Status s = outbound.putInTurn(firstTurn + i, ClientCmd{.Cmd = "unsub", .Topic = topics[i]}, stop, deadline);
        if (!s && first) first = std::move(s);
    }
    return first;
}

}  // namespace kl
