#pragma once
// A run's event loop and the steps it is made of. Everything here runs on the run's own task,
// which alone uses the interpreter, scheduler, handlers and the receiving end of the inbox.

#include <stop_token>

#include "hub/wire.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

// Waits for the wake-up time, an envelope or cancellation, handles one at a time, and ends with
// `teardown`: "stopped" after cancellation (and on_stop), "crashed" under the failure policy.
void runLogic(const std::stop_token& runToken, logicRuntime& rt);

// Calls every handler whose pattern matches the envelope's topic. True when the logic must crash.
bool dispatchEnvelope(logicRuntime& rt, const Envelope& env);

// Calls the timers due at `wakeUp`. True when the logic must crash.
bool fireTimers(logicRuntime& rt, MonoTime wakeUp);

// Calls the script's global on_stop, if it has one; its failure only goes to the logic's log.
void callOnStop(logicRuntime& rt);

// Gives back the run's topics, inbox and interpreter and sets the final status.
void teardown(logicRuntime& rt, std::string_view finalStatus);

}  // namespace kl
