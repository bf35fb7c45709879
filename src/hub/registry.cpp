/*
 * Routes envelopes to inboxes by topic pattern and tracks which patterns are held. subscribe and
 * unsubscribe edit the holder lists in topics_, and dispatch looks up the matching lists and hands
 * the holders' entries to deliver. Inboxes, drop counters and holds are tied together only by
 * name, so unregister and promoteSuccessor must update all three under one lock. A reload calls
 * registerSuccessor, then retireForSuccessor, unregister for the old run, and promoteSuccessor.
 */
#include "hub/registry.hpp"

#include <algorithm>

namespace kl {

std::shared_ptr<Inbox> Registry::registerLogic(std::string_view name, std::shared_ptr<LogicMetrics> metrics) {
    auto inbox = std::make_shared<Inbox>();
    std::lock_guard lock(mu_);
    // Holds in topics_ are left alone, so registering a name again keeps its patterns.
    inboxes_.insert_or_assign(std::string(name), InboxEntry{.inbox = inbox, .metrics = std::move(metrics)});
    drops_[std::string(name)].store(0, std::memory_order_relaxed);
    return inbox;
}

std::string Registry::successorKey(std::string_view name) { return std::string(name) + "/next"; }

Registry::Successor Registry::registerSuccessor(std::string_view name, std::shared_ptr<LogicMetrics> metrics) {
    Successor successor{successorKey(name), std::make_shared<Inbox>()};
    std::lock_guard lock(mu_);
    auto [it, added] = inboxes_.insert_or_assign(
        successor.key,
        InboxEntry{.inbox = successor.inbox, .successorOf = std::string(name), .metrics = std::move(metrics)});
    // Replacing an existing successor adds no entry, so counting only insertions keeps successors_
    // equal to the number of entries with successorOf set.
    if (added) ++successors_;
    drops_[successor.key].store(0, std::memory_order_relaxed);
    return successor;
}

void Registry::retireForSuccessor(std::string_view name) {
    std::lock_guard lock(mu_);
    // Retiring a run with no successor would leave its envelopes with nobody to take them.
    if (!inboxes_.contains(successorKey(name))) return;
    if (auto it = inboxes_.find(name); it != inboxes_.end()) it->second.retired = true;
}

bool Registry::promoteSuccessor(std::string_view name) {
    const std::string key = successorKey(name);
    std::lock_guard lock(mu_);
    auto entry = inboxes_.find(key);
    if (entry == inboxes_.end()) return false;
    InboxEntry moved = std::move(entry->second);
    moved.successorOf.clear();
    inboxes_.erase(entry);
    --successors_;
    inboxes_.insert_or_assign(std::string(name), std::move(moved));
    std::uint64_t dropped = 0;
    if (auto it = drops_.find(key); it != drops_.end()) {
        dropped = it->second.load(std::memory_order_relaxed);
        drops_.erase(it);
    }
    drops_[std::string(name)].store(dropped, std::memory_order_relaxed);
    topics_.forEach([&](const std::string&, Holders& holders) {
        auto held = std::find(holders.begin(), holders.end(), key);
        if (held == holders.end()) return;
        // The key is renamed in place, or removed if `name` already holds the pattern, so a name
        // is listed once. Either way the list stays non-empty, which is why wantedVersion_ does
        // not move.
        if (std::find(holders.begin(), holders.end(), name) == holders.end()) {
            *held = std::string(name);
        } else {
            holders.erase(held);
        }
    });
    return true;
}

std::vector<std::string> Registry::unregister(std::string_view name) {
    std::vector<std::string> released;
    std::lock_guard lock(mu_);
    if (auto it = inboxes_.find(name); it != inboxes_.end()) {
        if (!it->second.successorOf.empty()) --successors_;
        inboxes_.erase(it);
    }
    if (auto it = drops_.find(name); it != drops_.end()) drops_.erase(it);
    topics_.forEach([&](const std::string& pattern, Holders& holders) {
        if (std::erase(holders, name) != 0 && holders.empty()) released.push_back(pattern);
    });
    // Erased after the walk, so that the index does not change under forEach. However many
    // patterns go, the version moves one step.
    for (const std::string& pattern : released) topics_.erase(pattern);
    if (!released.empty()) wantedVersion_.fetch_add(1, std::memory_order_acq_rel);
    return released;
}

bool Registry::subscribe(std::string_view name, std::string_view topic) {
    std::lock_guard lock(mu_);
    auto [holders, added] = topics_.tryEmplace(topic);
    if (std::find(holders->begin(), holders->end(), name) == holders->end()) holders->emplace_back(name);
    // Emptied lists are removed, so a new list means a first holder; a second holder leaves the
    // version alone.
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
    // Relaxed is enough: the version is written under mu_, held here, so it belongs to exactly the
    // patterns copied below.
    wanted.version = wantedVersion_.load(std::memory_order_relaxed);
    wanted.patterns.reserve(topics_.size());
    topics_.forEach([&](const std::string& pattern, const Holders&) { wanted.patterns.push_back(pattern); });
    return wanted;
}

void Registry::dispatch(const EnvelopePtr& env) {
    std::lock_guard lock(mu_);
    // The first dispatch is number 1, so a new entry's servedBy of 0 never looks served already.
    const std::uint64_t thisDispatch = ++dispatchCount_;
    matched_.clear();
    topics_.collectMatches(env->topic, matched_);
    if (matched_.empty()) return;
    const auto now = coarseNow();  // one clock read for every logic this envelope reaches
    deferred_.clear();
    for (const auto* match : matched_) {
        for (const std::string& name : match->second) {
            auto entry = inboxes_.find(name);
            if (entry == inboxes_.end() || entry->second.servedBy == thisDispatch) continue;
            // Skipped before servedBy is set, so the second pass sees the old run as not served
            // and lets its successor take the envelope.
            if (successors_ != 0 && entry->second.retired) continue;
            entry->second.servedBy = thisDispatch;
            // A successor is served after everyone else, once it is known whether the run it
            // replaces took the envelope.
            if (successors_ != 0 && !entry->second.successorOf.empty()) {
                deferred_.emplace_back(&name, &entry->second);
                continue;
            }
            deliver(name, entry->second, env, now);
        }
    }
    for (auto [name, successor] : deferred_) {
        auto old = inboxes_.find(successor->successorOf);
        // If both runs hold a matching pattern, the old one was stamped above and the successor
        // gets nothing. That holds even when the old inbox was full: the envelope counts as its
        // drop and is not passed on.
        if (old != inboxes_.end() && old->second.servedBy == thisDispatch) continue;
        deliver(*name, *successor, env, now);
    }
}

void Registry::deliver(const std::string& name, InboxEntry& entry, const EnvelopePtr& env,
                       RecentCounts::Clock::time_point now) {
    LogicMetrics* metrics = entry.metrics.get();
    if (entry.inbox->tryPush(env)) {
        if (metrics != nullptr) metrics->noteEnvelope(now);
    } else {
        // The counter exists, since registering creates it with the inbox and unregister removes
        // both under the lock that dispatch holds.
        drops_.find(name)->second.fetch_add(1, std::memory_order_relaxed);
        if (metrics != nullptr) metrics->noteDropped();
    }
}

std::uint64_t Registry::dropCount(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = drops_.find(name);
    return it == drops_.end() ? 0 : it->second.load(std::memory_order_relaxed);
}

}  // namespace kl
