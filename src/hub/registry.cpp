#include "hub/registry.hpp"

#include <algorithm>

namespace kl {

std::shared_ptr<Inbox> Registry::registerLogic(std::string_view name, std::shared_ptr<LogicMetrics> metrics) {
    auto inbox = std::make_shared<Inbox>();
    std::lock_guard lock(mu_);
    inboxes_.insert_or_assign(std::string(name), InboxEntry{inbox, 0, std::move(metrics)});
    drops_[std::string(name)].store(0, std::memory_order_relaxed);
    return inbox;
}

std::vector<std::string> Registry::unregister(std::string_view name) {
    std::vector<std::string> released;
    std::lock_guard lock(mu_);
    if (auto it = inboxes_.find(name); it != inboxes_.end()) inboxes_.erase(it);
    if (auto it = drops_.find(name); it != drops_.end()) drops_.erase(it);
    topics_.forEach([&](const std::string& pattern, Holders& holders) {
        if (std::erase(holders, name) != 0 && holders.empty()) released.push_back(pattern);
    });
    for (const std::string& pattern : released) topics_.erase(pattern);
    if (!released.empty()) wantedVersion_.fetch_add(1, std::memory_order_acq_rel);
    return released;
}

bool Registry::subscribe(std::string_view name, std::string_view topic) {
    std::lock_guard lock(mu_);
    auto [holders, added] = topics_.tryEmplace(topic);
    if (std::find(holders->begin(), holders->end(), name) == holders->end()) holders->emplace_back(name);
    if (added) wantedVersion_.fetch_add(1, std::memory_order_acq_rel);
    return added;
}

bool Registry::unsubscribe(std::string_view name, std::string_view topic) {
    std::lock_guard lock(mu_);
    Holders* holders = topics_.find(topic);
    if (holders == nullptr) return false;
    std::erase(*holders, name);
    if (!holders->empty()) return false;
    topics_.erase(topic);
    wantedVersion_.fetch_add(1, std::memory_order_acq_rel);
    return true;
}

std::vector<std::string> Registry::currentTopics() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> patterns;
    patterns.reserve(topics_.size());
    topics_.forEach([&](const std::string& pattern, const Holders&) { patterns.push_back(pattern); });
    return patterns;
}

Registry::Wanted Registry::wantedTopics() const {
    std::lock_guard lock(mu_);
    Wanted wanted;
    wanted.version = wantedVersion_.load(std::memory_order_relaxed);
    wanted.patterns.reserve(topics_.size());
    topics_.forEach([&](const std::string& pattern, const Holders&) { wanted.patterns.push_back(pattern); });
    return wanted;
}

void Registry::dispatch(const EnvelopePtr& env) {
    std::lock_guard lock(mu_);
    const std::uint64_t thisDispatch = ++dispatchCount_;
    matched_.clear();
    topics_.collectMatches(env->topic, matched_);
    if (matched_.empty()) return;
    const auto now = coarseNow();  // one clock read for every logic this envelope reaches
    for (const auto* match : matched_) {
        for (const std::string& name : match->second) {
            auto entry = inboxes_.find(name);
            if (entry == inboxes_.end() || entry->second.servedBy == thisDispatch) continue;
            entry->second.servedBy = thisDispatch;
            LogicMetrics* metrics = entry->second.metrics.get();
            if (entry->second.inbox->tryPush(env)) {
                if (metrics != nullptr) metrics->noteEnvelope(now);
            } else {
                drops_.find(name)->second.fetch_add(1, std::memory_order_relaxed);
                if (metrics != nullptr) metrics->noteDropped();
            }
        }
    }
}

std::uint64_t Registry::dropCount(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = drops_.find(name);
    return it == drops_.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

}  // namespace kl
