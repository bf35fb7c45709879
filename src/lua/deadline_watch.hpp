#pragma once
// Watches the deadlines of guarded calls from one shared thread, so that a script running
// within its limit pays nothing per instruction. When a deadline passes while its call is
// still running, the watcher calls the slot's `expired` action with the interpreter, which
// switches the interpreter's hook on (lua_sethook is the one interpreter function made to be
// called asynchronously); the interpreter's own thread then stops the script.
//
// Each interpreter has one slot. In steady use a slot has at most one entry in the watcher's
// queue, and arming or disarming it only takes the slot's own, uncontended lock.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include <lua5.1/lua.hpp>

namespace kl {

struct WatchSlot {
    using Expired = void (*)(lua_State* L);

    WatchSlot(lua_State* L, Expired expired) : L(L), expired(expired) {}

    std::mutex mu;  // guards everything below
    lua_State* L;   // null once the interpreter is closing
    const Expired expired;
    bool armed = false;
    std::chrono::steady_clock::time_point deadline{};
    // When set, the watcher's queue holds an entry for this slot at that time.
    std::optional<std::chrono::steady_clock::time_point> queuedAt;
    // Set when the call was ended early (watchInterrupt); read by the interpreter's own thread.
    std::atomic<bool> interrupted{false};
};

// Starts watching `deadline` for the call now starting in the slot's interpreter.
void watchArm(const std::shared_ptr<WatchSlot>& slot, std::chrono::steady_clock::time_point deadline);

// From any thread: ends the armed call as if its deadline had passed now. Does nothing while no
// call is armed.
void watchInterrupt(WatchSlot& slot);

// The call has ended: once this returns, the watcher no longer touches the interpreter for it.
void watchDisarm(WatchSlot& slot);

// The interpreter is closing: the watcher never touches it again.
void watchRelease(WatchSlot& slot);

}  // namespace kl
