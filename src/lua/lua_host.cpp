#include "lua/lua_host.hpp"

#include <cstdlib>
#include <utility>

#include "lua/deadline_watch.hpp"

namespace kl {

namespace {

// lua_Alloc. Growth past the limit, counting the service's charges for the logic too, is
// refused (the interpreter turns that into a memory error of the running script); frees and
// shrinks always succeed, as the interpreter requires. Only the interpreter's own thread writes
// `used` and `peak`, so a load and a store are enough.
void* boundedAlloc(void* ud, void* ptr, std::size_t osize, std::size_t nsize) {
    MemoryMeter& meter = *static_cast<LuaHost*>(ud)->memory;
    const std::size_t used = meter.used.load(std::memory_order_relaxed);
    if (nsize == 0) {
        std::free(ptr);
        meter.used.store(used - osize, std::memory_order_relaxed);
        return nullptr;
    }
    if (nsize > osize && !meter.fits(nsize - osize)) return nullptr;
    void* block = std::realloc(ptr, nsize);
    if (block == nullptr) return nullptr;
    const std::size_t now = used - osize + nsize;
    meter.used.store(now, std::memory_order_relaxed);
    if (now > meter.peak.load(std::memory_order_relaxed)) meter.peak.store(now, std::memory_order_relaxed);
    return block;
}

// Gives the registry's free-list slot a value up front, so that releasing a reference later
// only rewrites existing slots and can never allocate (LuaRef::reset runs outside any protected call).
int primeRegistry(lua_State* L) {
    lua_pushinteger(L, 0);
    lua_rawseti(L, LUA_REGISTRYINDEX, 0);
    return 0;
}

}  // namespace

LuaHost& hostOf(lua_State* L) {
    void* ud = nullptr;
    lua_getallocf(L, &ud);
    return *static_cast<LuaHost*>(ud);
}

void raiseMemoryError(lua_State* L) {
    // Asking for one byte more than the whole limit fails whatever is in use.
    lua_newuserdata(L, hostOf(L).memory->limit + 1);
    luaL_error(L, "not enough memory");  // not reached: the allocation above fails
    __builtin_unreachable();
}

LuaState::LuaState(LuaState&& other) noexcept
    : L_(std::exchange(other.L_, nullptr)), host_(std::move(other.host_)), meter_(std::move(other.meter_)) {}

LuaState& LuaState::operator=(LuaState&& other) noexcept {
    if (this != &other) {
        close();
        L_ = std::exchange(other.L_, nullptr);
        host_ = std::move(other.host_);
        meter_ = std::move(other.meter_);
    }
    return *this;
}

Result<LuaState> LuaState::create(std::size_t memoryLimit, LogWriter log) {
    auto host = std::make_shared<LuaHost>();
    host->memory->limit = std::max(memoryLimit, kMinimumMemoryLimit);
    host->log = std::move(log);
    lua_State* L = lua_newstate(boundedAlloc, host.get());
    if (L == nullptr) return fail("create interpreter: out of memory");
    host->L = L;
    host->open = true;

    LuaState state;
    state.L_ = L;
    state.meter_ = host->memory;
    state.host_ = std::move(host);
    if (lua_cpcall(L, primeRegistry, nullptr) != 0) return fail("create interpreter: out of memory");
    return state;
}

void LuaState::close() {
    if (L_ == nullptr) return;
    host_->open = false;
    if (host_->watch) watchRelease(*host_->watch);
    lua_close(L_);
    L_ = nullptr;
    host_.reset();
}

}  // namespace kl
