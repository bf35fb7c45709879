// The commands on the service as a whole: its figures and its health.

#include <cstdio>

#include <fmt/format.h>

#include "commands.hpp"
#include "json_fields.hpp"

namespace kl::ctl {

Outcome runMetrics(const Context& ctx, const Invocation&) {
    auto answer = ctx.client.call("GET", "/metrics");
    if (!answer) return std::unexpected(answer.error());
    printBody(*answer);
    return {};
}

// Alive when /healthz answers; ready when /readyz says so, else what keeps it from being ready.
Outcome runHealth(const Context& ctx, const Invocation&) {
    auto alive = ctx.client.call("GET", "/healthz");
    if (!alive) return std::unexpected(alive.error());
    auto ready = ctx.client.send("GET", "/readyz");
    if (!ready) return std::unexpected(ready.error());
    if (ctx.json) {
        printBody(*ready);
    } else if (ready->status == 200) {
        fmt::print("alive and ready\n");
    } else {
        JsonParser parser;
        auto why = parseAnswer(parser, ready->body, "readyz");
        if (!why) return std::unexpected(why.error());
        fmt::print("alive, not ready\n");
        if (const std::string hub = textOf(*why, "hub"); !hub.empty()) fmt::print("  hub: {}\n", hub);
        if (const auto logics = findMember(*why, "logics"); logics && logics->isObject()) {
            for (const JsonMember logic : JsonMembers(*logics)) {
                fmt::print("  {}: {}\n", logic.key, ctx.out.status(textOf(*logics, logic.key)));
            }
        }
    }
    if (ready->status != 200) return std::unexpected(Failure{exitRefused, "the service is not ready"});
    return {};
}

}  // namespace kl::ctl
