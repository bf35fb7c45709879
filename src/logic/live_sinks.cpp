/*
 * Connects a run to the registry, the hub link and the logic's metrics and log. openInbox has to
 * come first, because it sets the key that subscribe, unsubscribe and release pass on. promote
 * later switches a successor's key to the logic's own name, so the same calls then act under that
 * name. Hub and registry may each be null.
 */
#include "logic/live_sinks.hpp"

#include "hub/hub_link.hpp"
#include "hub/registry.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/store/logic_store.hpp"

namespace kl {

namespace {

std::shared_ptr<Inbox> registerInbox(LogicRuntime& rt, LiveSinks::Routing routing) {
    Registry* reg = rt.services.reg;
    // Without a registry the run still gets an inbox, one that nothing is routed to through a
    // registration.
    if (reg == nullptr) return std::make_shared<Inbox>();
    if (routing == LiveSinks::Routing::asSuccessor) return reg->registerSuccessor(rt.name, rt.metrics).inbox;
    return reg->registerLogic(rt.name, rt.metrics);
}

}  // namespace

std::shared_ptr<Inbox> LiveSinks::openInbox() {
    key_ = routing_ == Routing::asSuccessor ? Registry::successorKey(rt_.name) : rt_.name;
    std::shared_ptr<Inbox> inbox = registerInbox(rt_, routing_);
    // The lambda shares ownership, so the inbox outlives any gauge reading it. The meter is passed
    // as it stands now, so attachMemory must come before this call.
    gauges_ = rt_.metrics->attachRun({[inbox] { return inbox->size(); }, memory_});
    return inbox;
}

LogicMetrics* LiveSinks::metrics() { return rt_.metrics.get(); }

std::filesystem::path LiveSinks::storePath() { return kl::storePath(rt_.dir); }

void LiveSinks::subscribe(std::string_view pattern) {
    if (HubLink* hub = rt_.services.hub) hub->subscribeLogic(key_, pattern);
}

void LiveSinks::unsubscribe(std::string_view pattern) {
    if (HubLink* hub = rt_.services.hub) hub->unsubscribeLogic(key_, pattern);
}

Status LiveSinks::publish(std::string frame, MemoryCharge charge, const std::stop_token& stop) {
    HubLink* hub = rt_.services.hub;
    // With no hub the frame is dropped and the publish counts as a success.
    if (hub == nullptr) return {};
    return hub->publishEncoded(std::move(frame), std::move(charge), stop);
}

void LiveSinks::log(std::string_view line) { rt_.logf(line); }

// Unregistering first means nothing is put into the inbox once it is closed. The hub is told of
// the patterns released by the writer, which never makes this wait.
void LiveSinks::release() {
    // An empty key means openInbox has not run, so there is no gauge or registration to give back.
    if (key_.empty()) return;
    rt_.metrics->detachRun(gauges_);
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
    // Key and routing follow the registry's change, otherwise release would still name the
    // successor key. The new routing also makes a second promote do nothing.
    routing_ = Routing::asTheLogic;
    key_ = rt_.name;
}

}  // namespace kl
