-- State lives in an ordinary Lua table for the life of the run.
local params = Korvelund.config().params
local totals = {}

Korvelund.log(params.greeting)

Korvelund.subscribe("sensors.>", function(env)
    totals[env.topic] = (totals[env.topic] or 0) + 1
end)

Korvelund.every(params.report_every_ms, function()
    for topic, n in pairs(totals) do
        Korvelund.log(topic, n)
    end
    Korvelund.publish({ type = "report", topic = "counter.report", payload = totals })
end)
