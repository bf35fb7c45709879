#pragma once
// The admin API is reachable on 127.0.0.1 only, but a browser on the same machine can still be
// made to send it requests: a page whose name an attacker re-points to 127.0.0.1 (DNS
// rebinding) or a form posted across origins. Such requests give themselves away by their
// Host or Origin header, so every request must name a loopback host in Host and, when it
// carries an Origin, come from a page on a loopback host. Programs that send no Origin
// (curl, scripts) are unaffected.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace kl {

struct Refusal {
    unsigned status;
    std::string message;
};

// nullopt when the request may go on. An HTTP/1.1 request without Host is malformed (400);
// an HTTP/1.0 request without Host cannot come from a browser and is let through.
std::optional<Refusal> checkLoopback(const boost::beast::http::fields& headers, unsigned version);

// "127.0.0.1", "localhost" (any letter case) or "[::1]", each with or without ":port".
bool isLoopbackHost(std::string_view hostAndPort);

// True for an origin "scheme://host[:port]" whose host is a loopback host; false for "null"
// and anything else.
bool isLoopbackOrigin(std::string_view origin);

}  // namespace kl
