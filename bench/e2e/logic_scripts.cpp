/*
 * Builds Lua source text for the bench's logics, putting topics or a number into fixed templates.
 */
#include "logic_scripts.hpp"

#include <fmt/format.h>

namespace kl::bench {

// Doubled braces come out of fmt as single ones, giving Lua's table. Both topics land inside Lua
// string literals unescaped, so they must hold no quote or backslash.
std::string relayScript(const std::string& in, const std::string& out) {
    return fmt::format(
        "-- Answers every envelope with one publish carrying its payload.\n"
        "Korvelund.subscribe(\"{}\", function(env)\n"
        "    Korvelund.publish({{ type = \"bench.answer\", topic = \"{}\", payload = env.payload }})\n"
        "end)\n",
        in, out);
}

std::string idleScript() { return "-- An idle logic: loaded and running, with nothing to handle.\nlocal loaded = true\n"; }

std::string subscribedIdleScript(int n) {
    return fmt::format("-- An idle logic holding one subscription on which nothing arrives.\n"
                       "Korvelund.subscribe(\"idle.{}\", function(env) end)\n",
                       n);
}

}  // namespace kl::bench
