#include "devhub.hpp"

#include <charconv>

#include <fmt/format.h>

#include "cleanup.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr auto startTimeout = 30s;
// A load run ends by itself (the client gives up after its own timeouts); this only guards
// against a client that hangs.
constexpr auto loadTimeout = 120s;

}  // namespace

Result<std::unique_ptr<Devhub>> Devhub::start() {
    auto child = harness::ChildProcess::spawn(
        {.program = KL_DEVHUB_BINARY, .args = {"--port", "0", "--quiet"}, .destroyGrace = childEndGrace});
    if (!child) return std::unexpected(child.error());
    const std::string prefix = "devhub: listening on 127.0.0.1:";
    auto line = (*child)->out().waitFor(harness::lineContains(prefix), startTimeout);
    if (!line) return failf("devhub did not start: {}", (*child)->err().tail(5));
    const std::string_view digits = std::string_view(line->text).substr(line->text.find(prefix) + prefix.size());
    std::uint16_t port = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (port == 0) return failf("devhub: unreadable port in \"{}\"", line->text);
    return std::unique_ptr<Devhub>(new Devhub(std::move(*child), port));
}

std::string Devhub::wsUrl() const { return fmt::format("ws://127.0.0.1:{}/ws", port_); }

Result<std::unique_ptr<harness::ChildProcess>> Devhub::startEcho(const std::string& topic,
                                                                 const std::string& reply) const {
    auto child = harness::ChildProcess::spawn(
        {.program = KL_DEVHUB_BINARY,
         .args = {"echo", "--port", std::to_string(port_), "--topic", topic, "--reply", reply},
         .destroyGrace = childEndGrace});
    if (!child) return std::unexpected(child.error());
    if (!(*child)->out().waitFor(harness::lineContains("echo: ready"), startTimeout)) {
        return failf("echo client not ready: {}", (*child)->err().tail(5));
    }
    return child;
}

Result<LoadSummary> Devhub::runLoad(const LoadRequest& r) const {
    auto child = harness::ChildProcess::spawn(
        {.program = KL_DEVHUB_BINARY,
         .args = {"load", "--port", std::to_string(port_), "--topic", r.topic, "--reply", r.reply, "--count",
                  std::to_string(r.count), "--window", std::to_string(r.window), "--expect",
                  std::to_string(r.expect), "--rate", std::to_string(r.rate)},
         .destroyGrace = childEndGrace});
    if (!child) return std::unexpected(child.error());
    auto line = (*child)->out().waitFor(harness::lineContains(R"("mode":"load")"), loadTimeout);
    (*child)->waitExit(5s);
    if (!line) return failf("load client gave no summary: {}", (*child)->err().tail(5));
    return parseLoadSummary(line->text);
}

}  // namespace kl::bench
