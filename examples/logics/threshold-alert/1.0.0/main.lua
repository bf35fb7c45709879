-- Raises a notification when a temperature reading crosses the configured limit.
local limit = Korvelund.config().params.limit

Korvelund.subscribe("sensors.*.temperature", function(env)
    local reading = env.payload and env.payload.value
    if type(reading) ~= "number" then return end
    if reading > limit then
        Korvelund.notify({
            level = "warning",
            title = "temperature " .. reading .. " above " .. limit,
            body = "sensor topic " .. env.topic,
        })
    end
end)
