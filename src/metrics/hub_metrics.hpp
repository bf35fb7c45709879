#pragma once
// The hub link's figures: whether it is connected, how often it connected, what it received and
// could not use, and the commands it wrote by kind. Written on the link's I/O thread, read at
// scrapes; relaxed atomics.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kl {

enum class HubCommand { pub, sub, unsub };
inline constexpr std::array<HubCommand, 3> hubCommands{HubCommand::pub, HubCommand::sub, HubCommand::unsub};
std::string_view hubCommandName(HubCommand cmd);  // "pub", "sub", "unsub"

struct HubMetrics {
    using Counter = std::atomic<std::uint64_t>;

    std::atomic<bool> connected{false};
    Counter connects{0};
    Counter envelopesReceived{0};  // data envelopes handed to the registry
    Counter messagesInvalid{0};    // received, but no envelope could be read from them
    std::array<Counter, 3> commandsSent{};  // by HubCommand

    void noteSent(HubCommand cmd, std::uint64_t count) {
        commandsSent[static_cast<std::size_t>(cmd)].fetch_add(count, std::memory_order_relaxed);
    }
    std::uint64_t sent(HubCommand cmd) const {
        return commandsSent[static_cast<std::size_t>(cmd)].load(std::memory_order_relaxed);
    }
};

}  // namespace kl
