#pragma once
// Reloading a running logic: the active version is loaded into a fresh run while the old run
// goes on, and only once it has loaded does the old run stop and the new one take over.
//
// The switch, step by step:
// 1. The new run registers as the logic's successor (Registry::registerSuccessor) and runs its
//    top level. Its patterns join the wanted set beside the old run's, so the hub stays
//    subscribed to every pattern either run holds. Envelopes matching the old run's patterns
//    still go to the old run; those matching only the new run's wait in the new inbox.
// 2. A load failure ends there: the successor goes, releasing only what nobody else holds, and
//    the old run is untouched.
// 3. The old run is retired from routing (Registry::retireForSuccessor), cancelled and waited
//    for: its on_stop runs, then it releases the name. From the retirement on, the new inbox
//    receives everything the new run's patterns match. Envelopes still waiting in the old inbox
//    when it stops are dropped and counted, with a line in the logic's log.
// 4. The successor takes over the name (promoteSuccessor) and its task starts.
// So every envelope is handled by one run or the other, or counted as dropped.

#include <stop_token>

#include "common/error.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

// Callers hold the runtime's lifecycle lock and have checked that the logic is running. Writes
// the start line and counts as a start when the new run takes over. On error (the start's
// errors: no loadable version, no script, "load script: ...") the old run goes on as it was,
// and the logic's log ends with "reload failed: <error>".
[[nodiscard]] Status reloadLogic(const std::stop_token& parent, LogicRuntime& rt);

}  // namespace kl
