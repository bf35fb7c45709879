-- Counts ticks and emits the count as a change event.
local count = 0

function on_tick()
    count = count + 1
    Korvelund.emit({ heartbeat = count, at_ms = Korvelund.now_ms() })
end

function on_stop()
    Korvelund.log("ticker stopping after", count, "ticks")
end
