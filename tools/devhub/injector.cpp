/*
 * Publishes the configured envelopes through the hub on a repeating timer, each round arming the
 * next; the timer's handler holds a bare pointer, so the Injector must outlive its pending wait.
 */
#include "injector.hpp"

#include <fmt/format.h>

#include "tool_wire.hpp"

namespace kl::devhub {

using namespace kl::tools;

Injector::Injector(boost::asio::io_context& ioc, Hub& hub, const HubOptions& options)
    : hub_(hub), specs_(options.injects), every_(options.injectEvery), rounds_(options.injectCount), timer_(ioc) {}

void Injector::start() {
    if (!specs_.empty()) scheduleNext();
}

void Injector::stop() { timer_.cancel(); }

void Injector::scheduleNext() {
    timer_.expires_after(every_);
    timer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        injectAll();
        // With rounds_ at 3, done_ reaches 1 and 2 and rearms, then 3 and stops. A rounds_ of 0
        // skips the count entirely.
        if (rounds_ == 0 || ++done_ < rounds_) scheduleNext();
    });
}

void Injector::injectAll() {
    for (const InjectSpec& spec : specs_) {
        const std::string id = fmt::format("inject-{}", ++injected_);
        std::string envelope = encodeEnvelope(
            {.id = id, .type = "data", .source = "devhub", .topic = spec.topic, .ts = nowNanos(), .payload = spec.payload});
        hub_.inject(std::move(envelope), spec.topic);
    }
}

}  // namespace kl::devhub
