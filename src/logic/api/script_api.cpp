/*
 * Builds the global table through which a script reaches its own run: handlers and subscriptions,
 * log, config, clock, ids and timers. Registration binds a pointer to the run to each function,
 * and a call gets it back through runOf and passes the work on to the run, its sinks or its
 * scheduler. Wrong argument types raise Lua errors at once, while later failures travel back as a
 * HostReturn. The sending functions and the store table are defined elsewhere and are only put
 * into the table here.
 */
#include "logic/api/script_api.hpp"

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/unique_id.hpp"
#include "logic/api/logic_charges.hpp"
#include "logic/api/script_api_detail.hpp"
#include "logic/logic_run.hpp"
#include "logic/logic_runtime.hpp"
#include "lua/host_function.hpp"
#include "lua/lua_host.hpp"
#include "lua/print_text.hpp"

namespace kl {

namespace script_api {

// Works only inside a closure created with the run as its first upvalue; the pointer is used
// unchecked, so any new function must be registered the same way.
LogicRun& runOf(lua_State* L) { return *static_cast<LogicRun*>(lua_touserdata(L, lua_upvalueindex(1))); }

namespace {

// Longer delays are cut to this: a century is "never" for a logic, and it keeps the
// scheduler's time arithmetic far from overflowing.
constexpr double kMaxDelayMs = 100.0 * 365 * 24 * 3600 * 1000;

// A text argument: a string, or a number the interpreter turns into one.
std::string textArgument(lua_State* L, int index) {
    std::size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    return std::string(text, length);
}

// A number argument: a number only (no string), cut toward zero.
double integralArgument(lua_State* L, int index) {
    // The type check comes first because lua_tonumber alone would also accept a string such as
    // "5".
    luaL_checktype(L, index, LUA_TNUMBER);
    return std::trunc(lua_tonumber(L, index));
}

std::chrono::nanoseconds delayOf(double ms) {
    if (!(ms > 0)) return std::chrono::nanoseconds(0);  // also NaN
    // The cut must come before the cast, since converting a double outside the int64 range is
    // undefined. The cap is 3.1536e12 ms, which is 3.1536e18 ns and still fits the 9.22e18 of a
    // signed 64-bit count.
    const auto whole = static_cast<std::int64_t>(std::fmin(ms, kMaxDelayMs));
    return std::chrono::milliseconds(whole);
}

int subscribe(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        // These checks may leave by a Lua error, so they run before any C++ object exists. A
        // number is turned into a string in its stack slot, so 42 has length 2 below.
        luaL_checkstring(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        // Drops extra arguments, so that the function is on top for LuaRef::pop.
        lua_settop(L, 2);
        if (lua_objlen(L, 1) > maxPatternBytes) return tooLong("subscribe", "pattern");
        LuaRef handler = LuaRef::pop(L);
        LogicRun& run = runOf(L);
        std::string topic = textArgument(L, 1);  // already checked: cannot raise
        // The handler is stored before the sinks are told, so a refusal for memory leaves no
        // subscription without a handler.
        if (!run.setHandler(topic, std::move(handler))) return outOfMemory(L);
        run.sinks().subscribe(topic);
        return 0;
    });
}

int unsubscribe(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        luaL_checkstring(L, 1);
        if (lua_objlen(L, 1) > maxPatternBytes) return tooLong("unsubscribe", "pattern");
        LogicRun& run = runOf(L);
        const std::string topic = textArgument(L, 1);
        run.removeHandler(topic);
        run.sinks().unsubscribe(topic);
        return 0;
    });
}

int log(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        runOf(L).log(printLine(L, 1));
        return 0;
    });
}

int config(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        runOf(L).configSnapshot().push(L);
        return 1;
    });
}

template <class Unit>
int pushClock(lua_State* L) {
    const std::chrono::nanoseconds wall(runOf(L).sinks().wallNanos());
    // Cuts the fraction: 1,999,999,999 ns gives 1 in seconds and 1999 in milliseconds.
    const auto count = std::chrono::duration_cast<Unit>(wall).count();
    lua_pushnumber(L, static_cast<double>(count));
    return 1;
}

int now(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn { return pushClock<std::chrono::seconds>(L); });
}

int nowMs(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn { return pushClock<std::chrono::milliseconds>(L); });
}

int xid(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const UniqueIdChars id = newUniqueIdChars();
        lua_pushlstring(L, id.data(), id.size());
        return 1;
    });
}

enum class Repeat { once, everyInterval };

// Korvelund.after and Korvelund.every: the delay is both the first wait and, for `every`, the
// interval.
template <Repeat repeat>
int schedule(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const double ms = integralArgument(L, 1);
        luaL_checktype(L, 2, LUA_TFUNCTION);
        lua_settop(L, 2);
        std::uint64_t id = 0;
        {
            LuaRef fn = LuaRef::pop(L);
            // Taken before the scheduler is called, so a logic at its memory limit gets an error
            // and no timer. The charge then moves into the scheduler along with the function.
            std::optional<MemoryCharge> charge = MemoryCharge::take(hostOf(L).memory, timerCharge);
            if (!charge) return outOfMemory(L);
            Scheduler& sched = runOf(L).scheduler();
            const std::chrono::nanoseconds delay = delayOf(ms);
            id = repeat == Repeat::everyInterval ? sched.every(delay, std::move(fn), std::move(*charge))
                                                 : sched.after(delay, std::move(fn), std::move(*charge));
        }
        lua_pushnumber(L, static_cast<double>(id));
        return 1;
    });
}

int cancel(lua_State* L) {
    return hostFunction(L, [](lua_State* L) -> HostReturn {
        const double id = integralArgument(L, 1);
        // Ids are whole numbers from 1; anything else was never issued.
        if (id >= 1 && id < 18446744073709551616.0) runOf(L).scheduler().cancel(static_cast<std::uint64_t>(id));
        return 0;
    });
}

}  // namespace

// The message quotes maxPatternBytes, so callers must have compared against that same limit: 4096
// bytes pass, 4097 do not.
[[nodiscard]] HostReturn tooLong(const char* function, const char* what) {
    return std::unexpected(fmt::format("Korvelund.{}: {} is longer than {} bytes", function, what, maxPatternBytes));
}

}  // namespace script_api

void registerKorvelundApi(lua_State* L, LogicRun& run) {
    static constexpr luaL_Reg kFunctions[] = {
        {"subscribe", script_api::subscribe},
        {"unsubscribe", script_api::unsubscribe},
        {"publish", script_api::publish},
        {"emit", script_api::emit},
        {"notify", script_api::notify},
        {"log", script_api::log},
        {"config", script_api::config},
        {"now", script_api::now},
        {"now_ms", script_api::nowMs},
        {"xid", script_api::xid},
        {"after", script_api::schedule<script_api::Repeat::once>},
        {"every", script_api::schedule<script_api::Repeat::everyInterval>},
        {"cancel", script_api::cancel},
    };
    lua_pushliteral(L, "Korvelund");
    lua_createtable(L, 0, static_cast<int>(std::size(kFunctions)));
    for (const luaL_Reg& function : kFunctions) {
        // The run outlives its interpreter, which it closes when it ends.
        lua_pushlightuserdata(L, &run);
        lua_pushcclosure(L, function.func, 1);
        lua_setfield(L, -2, function.name);
    }
    script_api::pushStoreTable(L, run);
    lua_setfield(L, -2, "store");
    // Set last, so an error raised while the table is being filled leaves no partial global. The
    // raw set bypasses metamethods on the globals table and pops both name and table, leaving the
    // stack as it was.
    lua_rawset(L, LUA_GLOBALSINDEX);
}

}  // namespace kl
