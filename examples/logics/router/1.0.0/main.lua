-- Wildcards: ">" matches the rest of a topic, "*" one segment.
Korvelund.subscribe("sensors.>", function(env)
    local room = env.topic:match("^sensors%.([^.]+)")
    Korvelund.publish({
        type = "reading",
        topic = "rooms." .. room .. ".readings",
        payload = env.payload,
    })
end)
