#pragma once
// What a sandboxed interpreter offers a script, as two tables: every global and every function
// of the math, string and table libraries is either kept or removed, each for a stated reason.
// A name in neither table is a decision nobody made; the sandbox's tests fail on one (for
// example a function that a newer interpreter adds to a library).

#include <span>
#include <string_view>

namespace kl {

struct GlobalDecision {
    std::string_view name;  // a global, or "library.function" for a member of a library table
    std::string_view why;
};

// The globals and library functions a script gets.
std::span<const GlobalDecision> keptGlobals();

// The globals a script does not get: set to nil after the libraries are opened, or never opened.
std::span<const GlobalDecision> removedGlobals();

}  // namespace kl
