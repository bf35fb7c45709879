#include "hub/registry.hpp"

#include <algorithm>

namespace kl {

std::shared_ptr<registry> newRegistry() {
    return std::make_shared<registry>();
}

std::shared_ptr<Inbox> registry::registerLogic(const std::string& name) {
    auto inbox = std::make_shared<Inbox>();
    std::lock_guard lock(mu_);
    inboxes_[name] = InboxEntry{inbox, 0};
    drops_[name].store(0, std::memory_order_relaxed);
    return inbox;
}

std::vector<std::string> registry::unregister(const std::string& name) {
    std::vector<std::string> released;
    std::lock_guard lock(mu_);
    inboxes_.erase(name);
    drops_.erase(name);
    for (auto it = topics_.begin(); it != topics_.end();) {
        std::vector<std::string>& holders = it->second;
        std::erase(holders, name);
        if (!holders.empty()) {
            ++it;
            continue;
        }
        index_.erase(it->first);
        released.push_back(it->first);
        it = topics_.erase(it);
    }
    return released;
}

bool registry::subscribe(std::string_view name, std::string_view topic) {
    std::lock_guard lock(mu_);
    auto [it, added] = topics_.try_emplace(std::string(topic));
    if (added) index_.insert(topic);
    std::vector<std::string>& holders = it->second;
    if (std::find(holders.begin(), holders.end(), name) == holders.end()) holders.emplace_back(name);
    return added;
}

bool registry::unsubscribe(std::string_view name, std::string_view topic) {
    std::lock_guard lock(mu_);
    auto it = topics_.find(topic);
    if (it == topics_.end()) return false;
    std::erase(it->second, name);
    if (!it->second.empty()) return false;
    index_.erase(topic);
    topics_.erase(it);
    return true;
}

std::vector<std::string> registry::currentTopics() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> patterns;
    patterns.reserve(topics_.size());
    for (const auto& [pattern, holders] : topics_) patterns.push_back(pattern);
    return patterns;
}

void registry::dispatch(const EnvelopePtr& env) {
    std::lock_guard lock(mu_);
    const std::uint64_t thisDispatch = ++dispatchCount_;
    matched_.clear();
    index_.collectMatches(env->Topic, matched_);
    for (const std::string* pattern : matched_) {
        for (const std::string& name : topics_.find(*pattern)->second) {
            auto entry = inboxes_.find(name);
            if (entry == inboxes_.end() || entry->second.servedBy == thisDispatch) continue;
            entry->second.servedBy = thisDispatch;
            if (!entry->second.inbox->tryPush(env)) {
                drops_.find(name)->second.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
}

std::uint64_t registry::dropCount(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = drops_.find(name);
    return it == drops_.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

}  // namespace kl
