#pragma once
// The calls the service makes into a script once it has loaded, and how each one ends: the words
// that the hook caller, the failure policy, a logic's figures, its store and its test runs share.

#include <array>
#include <string_view>

namespace kl {

// What the service called: an envelope handler, a timer (on_tick counts as one), or on_stop.
enum class CallKind { handler, timer, onStop };
inline constexpr std::array<CallKind, 3> callKinds{CallKind::handler, CallKind::timer, CallKind::onStop};

// "handler", "timer" or "on_stop": the kind as log lines, figures and answers name it.
constexpr std::string_view callKindName(CallKind kind) {
    switch (kind) {
    case CallKind::handler:
        return "handler";
    case CallKind::timer:
        return "timer";
    case CallKind::onStop:
        break;
    }
    return "on_stop";
}

// How one call ended. hostFault and outOfMemory are faults of the host or the interpreter, not
// Lua errors: the failure policy crashes the logic for them. Only a completed call keeps what
// it wrote to the logic's store.
enum class CallOutcome {
    completed,    // the function returned
    failed,       // a Lua error
    timedOut,     // stopped because its time limit passed
    hostFault,    // a host function faulted (also when the script caught its error)
    outOfMemory,  // the interpreter reached the logic's memory limit
};

}  // namespace kl
