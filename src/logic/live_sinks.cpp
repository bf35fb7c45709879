#include "logic/live_sinks.hpp"

#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

std::shared_ptr<Inbox> LiveSinks::openInbox() {
    Registry* reg = rt_.services.reg;
    if (routing_ == Routing::asSuccessor) {
        key_ = Registry::successorKey(rt_.name);
        if (reg == nullptr) return std::make_shared<Inbox>();
        return reg->registerSuccessor(rt_.name).inbox;
    }
    key_ = rt_.name;
    if (reg == nullptr) return std::make_shared<Inbox>();
    return reg->registerLogic(rt_.name);
}

void LiveSinks::subscribe(std::string_view pattern) {
    if (HubLink* hub = rt_.services.hub) hub->subscribeLogic(key_, pattern);
}

void LiveSinks::unsubscribe(std::string_view pattern) {
    if (HubLink* hub = rt_.services.hub) hub->unsubscribeLogic(key_, pattern);
}

Status LiveSinks::publish(std::string frame, MemoryCharge charge, const std::stop_token& stop) {
    HubLink* hub = rt_.services.hub;
    if (hub == nullptr) return {};
    return hub->publishEncoded(std::move(frame), std::move(charge), stop);
}

void LiveSinks::log(std::string_view line) { rt_.logf(line); }

// Unregistering first means nothing is put into the inbox once it is closed. The hub is told of
// the patterns released by the writer, which never makes this wait.
void LiveSinks::release() {
    if (key_.empty()) return;
    if (rt_.services.hub != nullptr) {
        rt_.services.hub->releaseLogic(key_);
    } else if (rt_.services.reg != nullptr) {
        rt_.services.reg->unregister(key_);
    }
}

std::int64_t LiveSinks::wallNanos() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void LiveSinks::promote() {
    if (routing_ != Routing::asSuccessor) return;
    if (rt_.services.reg != nullptr) rt_.services.reg->promoteSuccessor(rt_.name);
    routing_ = Routing::asTheLogic;
    key_ = rt_.name;
}

}  // namespace kl
