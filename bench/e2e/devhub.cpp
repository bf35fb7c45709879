/*
 * Launches the hub on a port of the system's choosing and learns the port from the line the hub
 * prints once it listens. Until that line is read there is no Devhub object, so holding one means
 * the address is known.
 */
#include "devhub.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cleanup.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 30s;

}  // namespace

Result<std::unique_ptr<Devhub>> Devhub::start() {
    auto child = harness::ChildProcess::spawn(
        {.program = KL_DEVHUB_BINARY, .args = {"--port", "0", "--quiet"}, .destroyGrace = childEndGrace});
    if (!child) return std::unexpected(child.error());
    const std::string prefix = "devhub: listening on 127.0.0.1:";
    auto line = (*child)->out().waitFor(harness::lineContains(prefix), startTimeout);
    if (!line) return failf("devhub did not start: {}", (*child)->err().tail(5));
    const std::string_view digits = std::string_view(line->text).substr(line->text.find(prefix) + prefix.size());
    // Stays 0 when no digits follow the prefix or the number exceeds 65535, so 0 serves as the
    // failure mark.
    std::uint16_t port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (port == 0) return failf("devhub: unreadable port in \"{}\"", line->text);
    return std::unique_ptr<Devhub>(new Devhub(std::move(*child), port));
}

std::string Devhub::wsUrl() const { return fmt::format("ws://127.0.0.1:{}/ws", port_); }

}  // namespace kl::bench
