// The price of the hook time limit and how promptly it stops a script.
//
// BM_CpuBound/<workload>: one CPU-bound Lua function, run with no hook at all (bare_ms), with
// the call-depth check only, which every interpreter always has (depth_pct: its cost over
// bare), and through callHook with the time limit as well (deadline_pct: the time limit's
// cost over the depth check alone).
// BM_StopLatency/<script>: how long after its deadline an endless script is back in the host
// (counter late_us, the mean overrun in microseconds of wall time; on a loaded machine this
// includes the time the thread waits for a CPU).
// BM_StopPastDeadline/<script>: the same script called with its deadline already passed: the
// CPU time per call is the overrun that the guard itself adds (up to one check interval of
// instructions, then unwinding), free of scheduling noise.

#include <algorithm>
#include <chrono>
#include <ctime>

#include <benchmark/benchmark.h>

#include "lua/guard.hpp"
#include "lua/hooks.hpp"
#include "lua/sandbox.hpp"

namespace {

using namespace std::chrono_literals;

const char* const kWorkloads[] = {
    // arithmetic in a loop
    "local s = 0 for i = 1, 300000 do s = s + i % 7 end return s",
    // function calls
    "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end return fib(20)",
    // tables and strings
    "local t = {} for i = 1, 20000 do t[#t + 1] = 'k' .. i end local n = 0 "
    "for _, v in ipairs(t) do if v:find('9') then n = n + 1 end end return n",
};

const char* const kEndless[] = {
    "while true do end",
    "while true do pcall(function() while true do end end) end",
    "local t = {} while true do t[#t % 1000 + 1] = {} end",
};

kl::LuaState sandbox() {
    kl::Result<kl::LuaState> state = kl::newSandboxedState(nullptr);
    if (!state) std::abort();
    return std::move(*state);
}

void loadWorkload(lua_State* L, const char* code) {
    if (luaL_loadstring(L, code) != 0) std::abort();
    lua_setglobal(L, "workload");
}

double threadCpuMillis() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One run of the workload with the given guard; returns the thread's CPU time in milliseconds.
double runOnce(benchmark::State& state, lua_State* L, int guard) {
    if (guard == 0) {
        lua_sethook(L, nullptr, 0, 0);
    } else {
        kl::installGuard(L);
    }
    const double start = threadCpuMillis();
    if (guard == 2) {
        kl::HookResult result = kl::callHook(L, 10s, [](lua_State* L) {
            lua_getglobal(L, "workload");
            return 0;
        });
        if (!result.completed()) state.SkipWithError(result.message.c_str());
    } else {
        lua_getglobal(L, "workload");
        if (lua_pcall(L, 0, 0, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
    }
    return threadCpuMillis() - start;
}

// Each iteration runs the workload once per guard, interleaved, so that drift of a shared
// machine hits all three alike; the counters compare the fastest run of each.
void BM_CpuBound(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    lua_State* L = lua.get();
    loadWorkload(L, kWorkloads[state.range(0)]);
    double best[3] = {1e18, 1e18, 1e18};
    for (auto _ : state) {
        for (int guard = 0; guard < 3; ++guard) best[guard] = std::min(best[guard], runOnce(state, L, guard));
    }
    state.counters["bare_ms"] = best[0];
    state.counters["depth_pct"] = 100 * (best[1] / best[0] - 1);
    state.counters["deadline_pct"] = 100 * (best[2] / best[1] - 1);
}
BENCHMARK(BM_CpuBound)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_StopLatency(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    lua_State* L = lua.get();
    loadWorkload(L, kEndless[state.range(0)]);
    const auto limit = 5ms;
    double lateMicros = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kl::HookResult result = kl::callHook(L, limit, [](lua_State* L) {
            lua_getglobal(L, "workload");
            return 0;
        });
        const auto late = std::chrono::steady_clock::now() - start - limit;
        if (result.outcome != kl::CallOutcome::timedOut) state.SkipWithError("did not time out");
        lateMicros += std::chrono::duration<double, std::micro>(late).count();
    }
    state.counters["late_us"] = benchmark::Counter(lateMicros, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StopLatency)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_StopPastDeadline(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    lua_State* L = lua.get();
    loadWorkload(L, kEndless[state.range(0)]);
    for (auto _ : state) {
        kl::HookResult result = kl::callHook(L, 0ns, [](lua_State* L) {
            lua_getglobal(L, "workload");
            return 0;
        });
        if (result.outcome != kl::CallOutcome::timedOut) state.SkipWithError("did not time out");
    }
}
BENCHMARK(BM_StopPastDeadline)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// The fixed cost of one guarded call, paid once per envelope handler.
void BM_CallHookEmptyFunction(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    lua_State* L = lua.get();
    loadWorkload(L, "return");
    for (auto _ : state) {
        kl::HookResult result = kl::callHook(L, 250ms, [](lua_State* L) {
            lua_getglobal(L, "workload");
            return 0;
        });
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_CallHookEmptyFunction);

}  // namespace
