#pragma once
// How long each phase of an admin connection may take. A connection that overruns the limit of
// the phase it is in is closed; nothing else is affected. The body and write limits count from
// the last progress, so a slow but steady client is never cut off.

#include <chrono>

namespace kl {

struct HttpLimits {
    // From the first byte of a request (on a new connection: from its accept) to the end of its head.
    std::chrono::milliseconds header{10'000};
    // Each read of the request body.
    std::chrono::milliseconds body{30'000};
    // Each write of the answer.
    std::chrono::milliseconds write{30'000};
    // A keep-alive connection waiting for the first byte of its next request.
    std::chrono::milliseconds idle{60'000};
};

}  // namespace kl
