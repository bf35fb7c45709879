#pragma once
// Which HTTP proxy, if any, carries the hub connection, chosen from the standard environment
// variables: HTTPS_PROXY / https_proxy for a wss URL, HTTP_PROXY / http_proxy for a ws URL
// (the upper-case name wins when both are set), minus the hosts that NO_PROXY / no_proxy lists.
// The local host and loopback addresses always go direct.

#include <functional>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "hub/hub_url.hpp"

namespace kl {

struct ProxyTarget {
    std::string host;
    std::string port;
    // The whole "Proxy-Authorization" value ("Basic ...") when the proxy URL carries user
    // information, else empty. A credential: never logged.
    std::string authorization;
};

// Looks a variable up; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// A proxy URL that cannot be used (bad port, a scheme other than http) is an error rather than
// a silent direct connection.
Result<std::optional<ProxyTarget>> proxyFor(const HubUrl& url, const EnvLookup& env);
Result<std::optional<ProxyTarget>> proxyFromEnvironment(const HubUrl& url);

// True when the NO_PROXY list `noProxy` exempts host:port. Entries are separated by commas or
// spaces: "*" exempts everything; an IP address or CIDR block matches addresses; a domain
// matches itself and its subdomains, and with a leading "." only its subdomains; any entry
// may end in ":port" to apply to that port alone.
bool noProxyMatches(const std::string& noProxy, const std::string& host, const std::string& port);

}  // namespace kl
