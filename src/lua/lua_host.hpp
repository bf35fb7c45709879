#pragma once
// One Lua interpreter and what the host keeps beside it.
//
// Every interpreter is created with our allocator, whose user data is the interpreter's
// LuaHost. That is how host code reaches its per-interpreter state from a bare lua_State*, and
// how each interpreter's memory is counted and bounded: an allocation past the limit fails,
// which the interpreter reports as a memory error of the running script. What the service keeps
// on the logic's behalf is charged to the same meter (common/memory_meter.hpp), so the limit
// bounds both together.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <lua5.1/lua.hpp>

#include "common/error.hpp"
#include "common/memory_meter.hpp"
#include "lua/log_writer.hpp"

namespace kl {

inline constexpr std::size_t kDefaultMemoryLimit = std::size_t{64} << 20;
// Below this an interpreter cannot even open its libraries.
inline constexpr std::size_t kMinimumMemoryLimit = std::size_t{256} << 10;

// Why the script running under a guarded call must stop (see guard.hpp).
enum class StopReason { none, timeout, hostFault };

struct WatchSlot;

struct LuaHost : std::enable_shared_from_this<LuaHost> {
    lua_State* L = nullptr;
    bool open = false;
    // Shared so that other threads (the admin API, the hub writer releasing a charge) can reach
    // it while the interpreter runs, and after it has been closed.
    std::shared_ptr<MemoryMeter> memory = std::make_shared<MemoryMeter>(kDefaultMemoryLimit);
    LogWriter log;

    // The guarded call in progress (guard.hpp), as the interpreter's own thread sees it; the
    // deadline watcher has its own copy in `watch`.
    std::shared_ptr<WatchSlot> watch;
    bool deadlineArmed = false;
    std::chrono::steady_clock::time_point deadline{};
    StopReason stopping = StopReason::none;
    std::string fault;  // what the host reported, while stopping for a host fault

    // A host function's Lua error, kept here until the function's C++ scope has ended (host_function.hpp).
    std::string pendingError;
    // Set instead when that error is a memory error (a charge that did not fit).
    bool pendingMemoryError = false;
};

// The host state of an interpreter created by LuaState::create.
LuaHost& hostOf(lua_State* L);

// Raises the interpreter's own memory error in the running script, as a failed allocation would.
[[noreturn]] void raiseMemoryError(lua_State* L);

// Owns one interpreter: closes it when destroyed. Move-only.
class LuaState {
public:
    LuaState() = default;
    ~LuaState() { close(); }
    LuaState(LuaState&& other) noexcept;
    LuaState& operator=(LuaState&& other) noexcept;
    LuaState(const LuaState&) = delete;
    LuaState& operator=(const LuaState&) = delete;

    // A bare interpreter (no libraries) on our allocator. Fails only when the process itself is
    // out of memory.
    static Result<LuaState> create(std::size_t memoryLimit, LogWriter log);

    lua_State* get() const { return L_; }
    explicit operator bool() const { return L_ != nullptr; }

    // Closes the interpreter; references into its registry (LuaRef) become inert. Idempotent.
    void close();

    // The interpreter's bytes and the service's charges for the logic together.
    std::size_t memoryUsed() const { return meter_ ? meter_->total() : 0; }
    std::shared_ptr<const MemoryMeter> memory() const { return meter_; }

private:
    lua_State* L_ = nullptr;
    std::shared_ptr<LuaHost> host_;
    std::shared_ptr<MemoryMeter> meter_;
};

}  // namespace kl
