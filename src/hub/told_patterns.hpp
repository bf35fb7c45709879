#pragma once
// What one connection has told the hub it wants: the patterns it sent "sub" for and has not
// sent "unsub" for since. The writer brings this set to the registry's wanted set before each
// batch by sending the difference, so the hub's view follows the wanted set as state: a change
// that is undone before it goes out sends nothing, and a command never outlives its connection.

#include <string>
#include <unordered_set>
#include <vector>

namespace kl {

struct SubscriptionChanges {
    std::vector<std::string> unsubscribe;  // told, no longer wanted
    std::vector<std::string> subscribe;    // wanted, not told yet
};

class ToldPatterns {
public:
    // The commands that take the hub from what it was told to `wanted`; from now on `wanted`
    // counts as told. Each list in no particular order.
    SubscriptionChanges reconcile(const std::vector<std::string>& wanted);

    const std::unordered_set<std::string>& patterns() const { return told_; }

private:
    std::unordered_set<std::string> told_;
};

}  // namespace kl
