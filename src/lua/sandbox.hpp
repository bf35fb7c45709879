#pragma once
// A logic's sandboxed interpreter: base, math, string and table libraries only, no file,
// process, debug or module access, `print` into the logic's own log, bounded memory, bounded
// call depth and no script code outside a time limit (guard.hpp). The caller adds the script
// API, runs the script, and drops the LuaState when the run ends.

#include <cstddef>

#include "common/error.hpp"
#include "lua/log_writer.hpp"
#include "lua/lua_host.hpp"

namespace kl {

struct SandboxOptions {
    // Bytes the interpreter may allocate; past it, allocations fail with a memory error.
    std::size_t memoryLimit = kDefaultMemoryLimit;
};

// `logWriter` receives the script's `print` lines; it may be empty. Fails only when the
// process is out of memory.
Result<LuaState> newSandboxedState(LogWriter logWriter, SandboxOptions options = {});

}  // namespace kl
