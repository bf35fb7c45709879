#pragma once
// The topic registry: which logic holds which topic pattern, each running logic's inbox, and
// the count of envelopes each logic lost to a full inbox. The patterns held are the set the
// hub link wants the hub to send: each change of that set moves a version number on, which
// the link's writer compares with the version it last told the hub. It routes every envelope
// from the hub into the inboxes of the logics whose patterns match it.
//
// One lock guards everything for the whole of each operation; none of them waits while
// holding it, since routing puts into inboxes without waiting.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "hub/inbox.hpp"
#include "hub/topic_index.hpp"
#include "hub/wire.hpp"
#include "metrics/logic_metrics.hpp"

namespace kl {

class Registry {
public:
    Registry() = default;
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Gives `name` a new empty inbox and a drop counter at zero, replacing any it had. Each
    // envelope put into the inbox, and each one lost to a full inbox, is also counted in
    // `metrics` when given (the logic's figures, which outlive this registration).
    std::shared_ptr<Inbox> registerLogic(std::string_view name, std::shared_ptr<LogicMetrics> metrics = nullptr);

    // Forgets the logic's inbox, its drop counter and its hold on every pattern. Returns the
    // patterns that no logic holds any more, in no particular order. The inbox is not closed.
    // Also takes a successor's key (below).
    std::vector<std::string> unregister(std::string_view name);

    // A reload runs two runs of one logic side by side for a moment: the new one loads while
    // the old one still handles envelopes. The new run registers as the logic's successor,
    // under a key of its own (successorKey) that holds patterns like any logic, so the wanted
    // set is the union of both runs' patterns and the hub stays subscribed throughout. An
    // envelope goes to one run of the logic only: to the old run when one of its patterns
    // matches, else to the successor. Once the old run has unregistered, the successor gets
    // everything its patterns match.
    struct Successor {
        std::string key;
        std::shared_ptr<Inbox> inbox;
    };
    Successor registerSuccessor(std::string_view name, std::shared_ptr<LogicMetrics> metrics = nullptr);
    // The key a successor of `name` holds its patterns and inbox under; never a logic's name,
    // since no folder name holds a "/".
    static std::string successorKey(std::string_view name);
    // The old run is about to stop: from now on the envelopes it would have taken go to the
    // successor, which handles them once it runs, rather than into an inbox about to close.
    // The old run keeps its holds until it unregisters, so the wanted set does not change.
    void retireForSuccessor(std::string_view name);
    // The successor takes over the name: its inbox, drop count and held patterns move from its
    // key to `name` in one step, without changing the wanted set. Call it once the old run has
    // unregistered; false when `name` has no successor.
    bool promoteSuccessor(std::string_view name);

    // Records that `name` holds `topic`. True when no logic held the pattern before.
    bool subscribe(std::string_view name, std::string_view topic);

    // Drops the hold of `name` on `topic`. True when, afterwards, no logic holds the pattern;
    // false for a pattern that nobody held.
    bool unsubscribe(std::string_view name, std::string_view topic);

    // Every pattern held by at least one logic, in no particular order.
    std::vector<std::string> currentTopics() const;

    // The wanted set: currentTopics with the version it belongs to.
    struct Wanted {
        std::vector<std::string> patterns;
        std::uint64_t version = 0;
    };
    Wanted wantedTopics() const;
    // Moves on whenever a pattern gains its first holder or loses its last one. Lock-free, so
    // the writer can compare it before every batch.
    std::uint64_t wantedVersion() const { return wantedVersion_.load(std::memory_order_acquire); }

    // Puts the envelope into the inbox of every registered logic holding a pattern that its
    // topic matches, once per logic however many of its patterns match. A full inbox loses
    // the envelope and counts it; it never holds up the others.
    void dispatch(const EnvelopePtr& env);

    // Envelopes lost by `name` to a full inbox since it was registered; 0 when not registered.
    std::uint64_t dropCount(std::string_view name) const;

private:
    struct InboxEntry {
        std::shared_ptr<Inbox> inbox;
        // The dispatch that last served this logic, so that one envelope reaches it once.
        std::uint64_t servedBy = 0;
        // For a successor: the name of the logic whose run it will replace.
        std::string successorOf;
        // A run that a successor is replacing: it is no longer routed to.
        bool retired = false;
        std::shared_ptr<LogicMetrics> metrics;  // may be null
    };
    using Holders = std::vector<std::string>;

    void deliver(const std::string& name, InboxEntry& entry, const EnvelopePtr& env,
                 RecentCounts::Clock::time_point now);

    mutable std::mutex mu_;
    // Pattern, exactly as a script gave it, to the names holding it; never an empty list.
    // Indexed by segment, so that dispatch finds the matching patterns without a scan.
    TopicIndex<Holders> topics_;
    TextMap<InboxEntry> inboxes_;
    TextMap<std::atomic<std::uint64_t>> drops_;
    std::uint64_t dispatchCount_ = 0;
    std::atomic<std::uint64_t> wantedVersion_{0};  // written under mu_
    std::vector<TopicIndex<Holders>::Entry*> matched_;  // reused by dispatch
    std::vector<std::pair<const std::string*, InboxEntry*>> deferred_;  // successors, reused by dispatch
    std::size_t successors_ = 0;  // successors registered now
};

}  // namespace kl
