// Compiling script text in pieces with deadline checks (loadSource) against compiling it whole.
//
// BM_Compile/<blocks>: an ordinary logic script of <blocks> copies of a typical block (about
// 1 KiB each), compiled under a guarded call by luaL_loadbuffer and by loadSource, interleaved.
// Counters: whole_us, the mean CPU time of the whole-buffer compile, and piecewise_pct, what
// loadSource costs over it in total. (The fastest single run is no good here: on a virtual
// machine the thread's CPU clock now and then reads a microsecond-long run as half of it.)
// BM_CompileStop/<source>: a source whose compile takes minutes (an or chain of 300,000 terms,
// an elseif chain of 140,000 branches), compiled under a 100 ms limit; late_ms is how long
// after the deadline the call is back in the host (wall time, so on a loaded machine it
// includes the time the thread waits for a CPU).

#include <chrono>
#include <ctime>
#include <string>

#include <benchmark/benchmark.h>

#include "lua/bounded_load.hpp"
#include "lua/hooks.hpp"
#include "lua/sandbox.hpp"

namespace {

using namespace std::chrono_literals;

constexpr const char* kTypicalBlock = R"lua(
do
    local limit = Korvelund.config().params.limit
    local totals, last = {}, {}
    Korvelund.subscribe("sensors.*.temperature", function(env)
        local reading = env.payload and env.payload.value
        if type(reading) ~= "number" then return end
        totals[env.topic] = (totals[env.topic] or 0) + 1
        last[env.topic] = reading
        if reading > limit then
            Korvelund.notify({
                level = "warning",
                title = string.format("temperature %.1f above %d", reading, limit),
                body = "sensor topic " .. env.topic,
            })
        end
    end)
    Korvelund.every(60000, function()
        local lines = {}
        for topic, n in pairs(totals) do
            lines[#lines + 1] = topic .. "=" .. n .. " last " .. tostring(last[topic])
        end
        table.sort(lines)
        Korvelund.publish({ type = "report", topic = "counter.report", payload = { lines = lines } })
    end)
end
)lua";

std::string typicalScript(int blocks) {
    std::string script;
    for (int i = 0; i < blocks; ++i) script += kTypicalBlock;
    return script;
}

kl::LuaState sandbox() {
    kl::Result<kl::LuaState> state = kl::newSandboxedState(nullptr);
    if (!state) std::abort();
    return std::move(*state);
}

double threadCpuMicros() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Compiles `source` once inside a guarded call; returns the thread's CPU time in microseconds.
double compileOnce(benchmark::State& state, lua_State* L, const std::string& source, bool piecewise) {
    const double start = threadCpuMicros();
    kl::HookResult result = kl::callHook(L, 10s, [&](lua_State* L) {
        const int status = piecewise ? kl::loadSource(L, source, "=bench")
                                     : luaL_loadbuffer(L, source.data(), source.size(), "=bench");
        if (status != 0) lua_error(L);
        lua_pop(L, 1);  // only the compile is measured: call an empty function instead
        lua_pushcfunction(L, [](lua_State*) { return 0; });
        return 0;
    });
    const double spent = threadCpuMicros() - start;
    if (!result.completed()) state.SkipWithError(result.message.c_str());
    return spent;
}

void BM_Compile(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    const std::string source = typicalScript(static_cast<int>(state.range(0)));
    double total[2] = {0, 0};
    int first = 0;  // which of the two goes first alternates, so that neither pays the other's garbage
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const int piecewise = (first + k) % 2;
            total[piecewise] += compileOnce(state, lua.get(), source, piecewise == 1);
        }
        first ^= 1;
    }
    state.counters["bytes"] = static_cast<double>(source.size());
    state.counters["whole_us"] = total[0] / static_cast<double>(state.iterations());
    state.counters["piecewise_pct"] = 100 * (total[1] / total[0] - 1);
}
BENCHMARK(BM_Compile)->Arg(1)->Arg(64)->Unit(benchmark::kMicrosecond)->MinTime(2);

std::string slowSource(int which) {
    std::string source = which == 0 ? "local x = " : "local x if x then ";
    for (int i = 0; i < (which == 0 ? 300000 : 140000); ++i) source += which == 0 ? "x or " : "elseif x then ";
    return source + (which == 0 ? "x" : "end");
}

void BM_CompileStop(benchmark::State& state) {
    kl::LuaState lua = sandbox();
    const std::string source = slowSource(static_cast<int>(state.range(0)));
    const auto limit = 100ms;
    double lateMillis = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        kl::HookResult result = kl::callHook(lua.get(), limit, [&source](lua_State* L) {
            if (kl::loadSource(L, source, "=slow") != 0) lua_error(L);
            return 0;
        });
        const auto late = std::chrono::steady_clock::now() - start - limit;
        if (result.outcome != kl::CallOutcome::timedOut) state.SkipWithError("did not time out");
        lateMillis += std::chrono::duration<double, std::milli>(late).count();
    }
    state.counters["late_ms"] = benchmark::Counter(lateMillis, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CompileStop)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
