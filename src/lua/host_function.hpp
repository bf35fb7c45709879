#pragma once
// The boundary between a script and C++ host code.
//
// The Debian interpreter is C: its errors unwind with longjmp, which skips C++ destructors,
// and a C++ exception must never unwind through its frames. So every host function (a
// lua_CFunction written in C++) runs its body through hostFunction:
//
//     int apiNow(lua_State* L) {
//         return hostFunction(L, [](lua_State* L) -> HostReturn { ...; return 1; });
//     }
//
// - The body returns the number of results it pushed, or the text of a Lua error for the
//   calling script (errors as values). The error is raised only after the body's C++ objects
//   are gone, with the position of the calling script line in front.
// - When the body returns after the guarded call's deadline has passed, the time-out takes
//   effect right there, before the script runs another instruction.
// - A body whose charge to the logic's memory does not fit returns outOfMemory(L): the script
//   then gets the interpreter's own memory error, as for an allocation past the limit.
// - Any C++ exception stops at this boundary and becomes a host fault: the script's call ends
//   (the script cannot catch it) and callHook reports it as panicked, which crashes the logic.
// - Inside the body, Lua API calls that may raise (luaL_check*, pushes that allocate, calls
//   into Lua) belong before any C++ object with a destructor is created, or after it is gone:
//   check the arguments first, then build C++ values, then push the results.

#include <exception>
#include <expected>
#include <string>
#include <utility>

#include <lua5.1/lua.hpp>

namespace kl {

using HostReturn = std::expected<int, std::string>;

// The outcome of a body that could not charge what it keeps for the logic (see memory_meter.hpp).
[[nodiscard]] HostReturn outOfMemory(lua_State* L) noexcept;

namespace detail {

inline constexpr int kRaiseLuaError = -1;
inline constexpr int kHostFault = -2;

void keepPendingError(lua_State* L, std::string&& message) noexcept;
void keepHostFault(lua_State* L, const char* what) noexcept;
// Raises what the body left behind; never returns.
int raiseHostOutcome(lua_State* L, int outcome);
// Raises the stop when the deadline passed while the body ran.
void checkDeadlineOnReturn(lua_State* L);

template <class Body>
int runHostBody(lua_State* L, Body& body) noexcept {
    try {
        HostReturn result = body(L);
        if (result) return *result;
        keepPendingError(L, std::move(result.error()));
        return kRaiseLuaError;
    } catch (const std::exception& e) {
        keepHostFault(L, e.what());
    } catch (...) {
        keepHostFault(L, "unknown exception");
    }
    return kHostFault;
}

}  // namespace detail

template <class Body>
int hostFunction(lua_State* L, Body&& body) {
    const int outcome = detail::runHostBody(L, body);
    if (outcome < 0) return detail::raiseHostOutcome(L, outcome);
    detail::checkDeadlineOnReturn(L);
    return outcome;
}

}  // namespace kl
