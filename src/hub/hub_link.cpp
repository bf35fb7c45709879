/*
 * Joins the logics' threads to the current connection's writer. Publishes go through the bounded
 * queue and may wait there, while subscription changes touch only the registry and wake the
 * writer, which works out what to tell the hub.
 */
#include "hub/hub_link.hpp"

namespace kl {

HubLink::HubLink(std::shared_ptr<Registry> reg) : reg_(std::move(reg)) {
    outbound_.onNonEmpty([this] { wakeWriter(); });
}

Status HubLink::publish(EnvelopePtr env, std::stop_token stop) {
    return outbound_.put(ClientCmd{.cmd = "pub", .topic = {}, .body = std::move(env)}, std::move(stop));
}

Status HubLink::publishEncoded(std::string frame, MemoryCharge charge, std::stop_token stop) {
    return outbound_.put(ClientCmd{.cmd = "pub", .topic = {}, .body = nullptr, .encoded = std::move(frame),
                                   .charge = std::move(charge)},
                         std::move(stop));
}

void HubLink::subscribeLogic(std::string_view name, std::string_view topic) {
    // A second logic taking a pattern already held changes nothing for the hub, so the writer is
    // left alone.
    if (reg_->subscribe(name, topic)) wakeWriter();
}

void HubLink::unsubscribeLogic(std::string_view name, std::string_view topic) {
    if (reg_->unsubscribe(name, topic)) wakeWriter();
}

void HubLink::releaseLogic(std::string_view name) {
    if (!reg_->unregister(name).empty()) wakeWriter();
}

void HubLink::setWriterWake(std::function<void()> wake) {
    std::lock_guard lock(wakeMu_);
    wake_ = std::move(wake);
}

// The wake-up runs under wakeMu_, so that a connection that has cleared it is never woken again.
void HubLink::wakeWriter() {
    std::lock_guard lock(wakeMu_);
    // The mutex is not recursive: a wake function that called setWriterWake() or wakeWriter()
    // would deadlock.
    if (wake_) wake_();
}

}  // namespace kl
