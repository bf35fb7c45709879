/*
 * Works out the options a run opens its store with, from the logic's configuration, the service's
 * limits and the hook timeout, and passes each finished call's outcome on to the run's store.
 */
#include "logic/store/run_store.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "logic/logic_run.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

std::size_t storeLimitFor(std::int64_t logicMb, std::size_t serviceBytes) {
    // Zero or a negative figure falls back to the service's limit, which is in bytes already; 3
    // becomes 3 << 20 = 3145728.
    if (logicMb < 1) return serviceBytes;
    // A limit no disk holds, and one that would overflow the byte count, mean the same.
    return static_cast<std::size_t>(std::min(logicMb, maxStoreLimitMb)) << 20;
}

StoreOptions runStoreOptions(const LogicRuntime& rt, std::chrono::milliseconds hookTimeout,
                             std::filesystem::path path) {
    return StoreOptions{
        .path = std::move(path),
        .limitBytes = storeLimitFor(rt.config().storeLimitMb, rt.services.storeLimitBytes),
        .busyTimeout = 2 * hookTimeout,
    };
}

void endStoreCall(LogicRun& run, const HookResult& result) {
    Status ended = run.store().endCall(result.outcome);
    if (!ended) run.runtime().logf(fmt::format("{} — the call's store writes are lost", ended.error()));
}

}  // namespace kl
