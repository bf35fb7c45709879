/*
 * Holds the sandbox's decisions about script-visible names as two constant tables and hands each
 * out as a read-only span. openSandbox (sandbox.cpp) walks the removed table once the libraries
 * are open and sets each name to nil; it does not read the kept table, so a row there installs
 * nothing and has to be kept in step with what the install functions do. The reasons are text for
 * people and steer no code.
 */
#include "lua/sandbox_globals.hpp"

namespace kl {

namespace {

// Reasons shared by many entries.
constexpr std::string_view pure = "a function of its arguments only: no I/O, no state outside the interpreter";
// For error, select, tonumber and math.ldexp the check is put in front of the interpreter's
// function by bounded_base.cpp. With kIntRange an exponent of 2^31 - 1 passes to math.ldexp and
// 2^31 raises an error.
constexpr std::string_view checked =
    "a function of its arguments only; the numbers it turns into counts or positions are range-checked "
    "(bounded_stdlib.hpp)";
// Count and line hooks do not fire while a C function loops, so such a loop has to look at the
// deadline itself. table.sort has a reason of its own because it checks once per 1024 comparisons.
constexpr std::string_view deadline =
    "replaced by a version that loops over a range the script chooses only while the call's deadline "
    "allows (bounded_stdlib.hpp)";
// A match is one C call, and a pattern with several repeats can backtrack for a very long time
// inside it, out of reach of instruction hooks.
constexpr std::string_view pattern =
    "replaced by the sandbox's pattern matcher, which checks the deadline and bounds its recursion "
    "(string_match.hpp)";

// Library tables have a row of their own besides the dotted rows for their members. A replaced
// function keeps its name, so its row stays here and only the reason tells that the interpreter's
// version is gone.
constexpr GlobalDecision kept[] = {
    // The base library.
    {"_G", "the global table: the script's own globals live there"},
    {"_VERSION", "a constant text"},
    {"assert", pure},
    {"collectgarbage", "memory is bounded by the interpreter's allocator whatever the collector does; its numbers are range-checked"},
    {"error", checked},
    {"gcinfo", "reads the interpreter's memory use, nothing else"},
    {"getfenv", "environments of the script's own functions; its level is range-checked"},
    {"getmetatable", "metamethods are Lua code and run under the call's time limit"},
    {"ipairs", "its iterator is replaced so that a control value is never wrapped (bounded_stdlib.hpp)"},
    {"loadstring", "replaced: text only, compiled within the call's time limit, with a size cap"},
    {"next", pure},
    {"pairs", pure},
    {"pcall", "a caught time-out is raised again by the guard, so catching cannot outlast the limit"},
    {"print", "replaced: writes one line to the logic's own log"},
    {"rawequal", pure},
    {"rawget", pure},
    {"rawset", pure},
    {"select", checked},
    {"setfenv", "environments of the script's own functions; its level is range-checked"},
    {"setmetatable", "metamethods are Lua code and run under the call's time limit"},
    {"tonumber", checked},
    {"tostring", pure},
    {"type", pure},
    {"unpack", "replaced so that its count of results cannot overflow (bounded_stdlib.hpp)"},
    {"xpcall", "replaced: the handler runs after the failed call has unwound, under the time limit"},
    {"math", "arithmetic"},
    {"string", "text handling; also the index of every string's metatable"},
    {"table", "table handling"},

    // math: arithmetic on numbers.
    {"math.abs", pure},
    {"math.acos", pure},
    {"math.asin", pure},
    {"math.atan", pure},
    {"math.atan2", pure},
    {"math.ceil", pure},
    {"math.cos", pure},
    {"math.cosh", pure},
    {"math.deg", pure},
    {"math.exp", pure},
    {"math.floor", pure},
    {"math.fmod", pure},
    {"math.frexp", pure},
    {"math.huge", "a constant"},
    {"math.ldexp", checked},
    {"math.log", pure},
    {"math.log10", pure},
    {"math.max", pure},
    {"math.min", pure},
    {"math.mod", pure},
    {"math.modf", pure},
    {"math.pi", "a constant"},
    {"math.pow", pure},
    {"math.rad", pure},
    {"math.random", "pseudo-random numbers; the bounds of its interval are range-checked"},
    {"math.randomseed", "seeds math.random; a seed is a bit pattern, not a count"},
    {"math.sin", pure},
    {"math.sinh", pure},
    {"math.sqrt", pure},
    {"math.tan", pure},
    {"math.tanh", pure},

    // string: text handling.
    {"string.byte", checked},
    {"string.char", checked},
    {"string.dump", "gives bytes only; loadstring refuses a precompiled chunk, so they cannot be run"},
    {"string.find", pattern},
    {"string.format", checked},
    {"string.gfind", pattern},
    {"string.gmatch", pattern},
    {"string.gsub", pattern},
    {"string.len", pure},
    {"string.lower", pure},
    {"string.match", pattern},
    {"string.rep", "replaced: the result's size is known up front and charged to the memory limit at once"},
    {"string.reverse", pure},
    {"string.sub", checked},
    {"string.upper", pure},

    // table: table handling.
    {"table.concat", deadline},
    {"table.foreach", "calls Lua code for each pair, which runs under the time limit"},
    {"table.foreachi", deadline},
    {"table.getn", pure},
    {"table.insert", deadline},
    {"table.maxn", "one pass over the table's own entries, no range of the script's choosing"},
    {"table.remove", deadline},
    {"table.setn", "only raises \"obsolete\" in this interpreter"},
    {"table.sort", "replaced: checks the call's deadline as it compares"},
};

// Names here must be plain globals: openSandbox uses each as a single key of the global table, so
// "string.dump" would clear a global of that odd name and leave the library member in place. The
// first five rows, dofile to newproxy, take away what luaopen_base sets; for the other six the
// assignment of nil changes nothing a script can see.
constexpr GlobalDecision removed[] = {
    {"dofile", "reads files"},
    {"loadfile", "reads files"},
    {"load", "a reader function could hand it a precompiled chunk"},
    {"coroutine", "the base library opens it as a side effect; scripts do not get coroutines"},
    {"newproxy",
     "the only way for a script to get a __gc finalizer: finalizers run inside the garbage "
     "collector and at close with debug hooks switched off, so their code would run outside "
     "any time limit"},
    {"io", "never opened: files and processes"},
    {"os", "never opened: processes, files and the clock of the host"},
    {"debug", "never opened: it reaches past every limit (hooks, other functions' locals)"},
    {"package", "never opened: loads modules and native code from the file system"},
    {"require", "never opened: loads modules from the file system"},
    {"module", "never opened: part of the module system"},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count changed. It stays valid
// for the whole program, as the array and the literals its views point to are static.
std::span<const GlobalDecision> keptGlobals() { return kept; }

// openSandbox applies this list after opening the libraries, which would otherwise set the names
// again, and before installing its replacements, so a name that is also installed there would come
// back.
std::span<const GlobalDecision> removedGlobals() { return removed; }

}  // namespace kl
