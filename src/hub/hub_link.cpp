#include "hub/hub_link.hpp"

namespace kl {

HubLink::HubLink(std::shared_ptr<Registry> reg) : reg(std::move(reg)) {
    outbound.onNonEmpty([this] { wakeWriter(); });
}

Status HubLink::publish(EnvelopePtr env, std::stop_token stop) {
    return outbound.put(ClientCmd{.cmd = "pub", .topic = {}, .body = std::move(env)}, std::move(stop));
}

Status HubLink::publishEncoded(std::string frame, MemoryCharge charge, std::stop_token stop) {
    return outbound.put(ClientCmd{.cmd = "pub", .topic = {}, .body = nullptr, .encoded = std::move(frame),
                                  .charge = std::move(charge)},
                        std::move(stop));
}

void HubLink::subscribeLogic(std::string_view name, std::string_view topic) {
    if (reg->subscribe(name, topic)) wakeWriter();
}

void HubLink::unsubscribeLogic(std::string_view name, std::string_view topic) {
    if (reg->unsubscribe(name, topic)) wakeWriter();
}

void HubLink::releaseLogic(std::string_view name) {
    if (!reg->unregister(name).empty()) wakeWriter();
}

void HubLink::setWriterWake(std::function<void()> wake) {
    std::lock_guard lock(wakeMu_);
    wake_ = std::move(wake);
}

// The wake-up runs under wakeMu_, so that a connection that has cleared it is never woken again.
void HubLink::wakeWriter() {
    std::lock_guard lock(wakeMu_);
    if (wake_) wake_();
}

}  // namespace kl
