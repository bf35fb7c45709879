#pragma once
// A run's event loop and the steps it is made of. Everything here runs on the run's own task,
// which alone uses the interpreter, scheduler, handlers and the receiving end of the inbox.

#include <string_view>

#include "hub/wire.hpp"
#include "logic/logic_run.hpp"

namespace kl {

// Waits for the wake-up time, an envelope or cancellation, handles one at a time, and ends with
// `teardown`: "stopped" after cancellation (and on_stop, unless the run is being abandoned),
// "crashed" under the failure policy.
void runLogic(LogicRun& run);

// Calls every handler whose pattern matches the envelope's topic. True when the logic must
// crash. Once the run token is cancelled the remaining handlers are not called.
bool dispatchEnvelope(LogicRun& run, const Envelope& env);

// Calls the timers due at `wakeUp`. True when the logic must crash. Once the run token is
// cancelled the remaining timers are not called.
bool fireTimers(LogicRun& run, MonoTime wakeUp);

// Calls the script's global on_stop, if it has one; its failure only goes to the logic's log.
void callOnStop(LogicRun& run);

// Gives back the run's topics, inbox and interpreter and sets the final status.
void teardown(LogicRun& run, std::string_view finalStatus);

}  // namespace kl
