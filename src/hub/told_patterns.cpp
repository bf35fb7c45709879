/*
 * Compares the wanted patterns with those already told and records the result, so a second call
 * with the same list yields no changes.
 */
#include "hub/told_patterns.hpp"

#include <string_view>

namespace kl {

SubscriptionChanges ToldPatterns::reconcile(const std::vector<std::string>& wanted) {
    SubscriptionChanges changes;
    // Views into `wanted` avoid copies, and duplicates in it collapse.
    std::unordered_set<std::string_view> wantedSet(wanted.begin(), wanted.end());
    for (auto it = told_.begin(); it != told_.end();) {
        if (wantedSet.contains(*it)) {
            ++it;
            continue;
        }
        changes.unsubscribe.push_back(*it);
        it = told_.erase(it);
    }
    for (std::string_view pattern : wantedSet) {
        if (told_.emplace(pattern).second) changes.subscribe.emplace_back(pattern);
    }
    return changes;
}

}  // namespace kl
