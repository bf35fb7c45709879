#pragma once
// A run's use of its logic's store: the options its connection opens with, and the end of each
// call into the script, which commits or rolls back what the call wrote.

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "logic/store/logic_store.hpp"
#include "lua/hooks.hpp"

namespace kl {

class LogicRun;
class LogicRuntime;

// What the store may hold: the logic's own store_limit_mb when 1 or more, else the service's.
std::size_t storeLimitFor(std::int64_t logicMb, std::size_t serviceBytes);

// The store at `path` (store.db in the logic's folder, or a test run's copy), the logic's limit, and a busy timeout of twice the hook time limit: a
// run waiting for the other run of a reload outlasts any one call of that run.
StoreOptions runStoreOptions(const LogicRuntime& rt, std::chrono::milliseconds hookTimeout,
                             std::filesystem::path path);

// Ends the store transaction of the call that gave `result`: committed when it completed,
// rolled back on a Lua error, a time-out or a fault. A commit that fails is written to the
// logic's log.
void endStoreCall(LogicRun& run, const HookResult& result);

}  // namespace kl
