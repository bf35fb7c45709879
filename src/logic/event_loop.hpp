#pragma once
// A run's event loop and the steps it is made of. Everything here runs on the run's own task,
// which alone uses the interpreter, scheduler, handlers and the receiving end of the inbox.

#include <string_view>

#include "hub/wire.hpp"
#include "logic/logic_run.hpp"
#include "service/logic_status.hpp"

namespace kl {

// Waits for the wake-up time, an envelope or cancellation, handles what it chose (the due
// timers, or the envelopes waiting, up to a bound, stopping early for a stop or a due timer),
// and ends with
// `teardown`: "stopped" after cancellation (and on_stop, unless the run is being abandoned),
// "crashed" under the failure policy.
void runLogic(LogicRun& run);

// Calls every handler whose pattern matches the envelope's topic. True when the logic must
// crash. Once the run token is cancelled the remaining handlers are not called.
bool dispatchEnvelope(LogicRun& run, const Envelope& env);

// Envelopes handled per wake-up at most. A busy logic drains its inbox without waiting between
// envelopes; the bound, and the checks between envelopes, keep a stop and the timers from
// waiting behind a long run of them.
inline constexpr int envelopesPerWakeUp = 64;

// Takes envelopes from the inbox and dispatches them one after the other, until the inbox is
// empty, `envelopesPerWakeUp` are done, the run is stopped or a timer is due; the next wait
// then chooses among what is ready. True when the logic must crash.
bool dispatchWaiting(LogicRun& run);

// Calls the timers due at `wakeUp`. True when the logic must crash. Once the run token is
// cancelled the remaining timers are not called.
bool fireTimers(LogicRun& run, MonoTime wakeUp);

// Calls the script's global on_stop, if it has one; its failure only goes to the logic's log.
void callOnStop(LogicRun& run);

// Gives back the run's topics, inbox and interpreter and sets the final status.
void teardown(LogicRun& run, LogicStatus finalStatus);

}  // namespace kl
