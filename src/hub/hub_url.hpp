#pragma once
// The hub's WebSocket URL taken apart for dialing: scheme, host, port and request target.

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

struct HubUrl {
    bool secure = false;   // "wss"
    std::string host;      // without brackets, as given to the resolver and to TLS
    std::string port;      // explicit, or 80 / 443 from the scheme
    std::string target;    // path and query, "/" when the URL has no path
    bool defaultPort = true;

    // The Host header and the authority of a proxy CONNECT: host, bracketed when it is an
    // IPv6 address, with ":port" unless the port is the scheme's default.
    std::string hostHeader() const;
    // "host:port" always, bracketed for IPv6: what a CONNECT request names.
    std::string authority() const;
};

// Accepts "ws://" and "wss://" URLs (scheme in any letter case); user information is refused and a
// fragment ignored. Errors never repeat the URL, whose query may carry a credential.
Result<HubUrl> parseHubUrl(std::string_view url);

}  // namespace kl
