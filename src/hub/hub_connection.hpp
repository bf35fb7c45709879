#pragma once
// The hub link's task: one connection after another for as long as the service runs, with
// exponential backoff and jitter between them.

#include <stop_token>
#include <string>

#include "common/error.hpp"
#include "hub/backoff.hpp"
#include "hub/hub_link.hpp"
#include "hub/hub_session.hpp"
#include "service/config.hpp"

namespace kl {

struct HubLinkOptions {
    HubLimits limits;
    ReconnectTiming timing = ReconnectTiming::system();
    // PEM certificates trusted besides the system's; empty in the service.
    std::string extraTrustPem;
};

// Connects, and reconnects after every ending, until `token` is cancelled; returns only then.
// Runs the connection's socket work on the calling thread.
void reconnectLoop(HubLink& link, std::stop_token token, const Config& cfg, const HubLinkOptions& options = {});

// One connection, from the dial until it ends. The error says why it ended; no error when the
// token ended it.
Status connect(HubLink& link, std::stop_token token, const Config& cfg, const HubLinkOptions& options = {});

}  // namespace kl
