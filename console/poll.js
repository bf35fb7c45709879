// Repeats an asynchronous task every `ms` milliseconds, counted from the end of the previous
// run, so that a slow answer never piles requests up. Returns {stop, now}: `now` runs the task
// at once, or right after the run in progress, and restarts the count.

export function every(ms, task) {
  let timer = null;
  let busy = false;
  let again = false;
  let stopped = false;

  async function tick() {
    clearTimeout(timer);
    timer = null;
    if (stopped) return;
    if (busy) {
      again = true;
      return;
    }
    busy = true;
    try {
      await task();
    } catch (e) {
      console.error(e);  // a fault of the console itself; tasks show the API's errors
    }
    busy = false;
    if (stopped) return;
    if (again) {
      again = false;
      tick();
      return;
    }
    timer = setTimeout(tick, ms);
  }

  tick();
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
    },
    now: tick,
  };
}
