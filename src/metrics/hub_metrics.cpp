/*
 * Gives each command kind its fixed name; unsub is the result after the switch.
 */
#include "metrics/hub_metrics.hpp"

namespace kl {

std::string_view hubCommandName(HubCommand cmd) {
    switch (cmd) {
        case HubCommand::pub: return "pub";
        case HubCommand::sub: return "sub";
        case HubCommand::unsub: break;
    }
    return "unsub";
}

}  // namespace kl
