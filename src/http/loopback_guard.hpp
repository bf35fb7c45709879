#pragma once
// The admin API is reachable on 127.0.0.1 only, but a browser on the same machine can still be
// made to send it requests: a page whose name an attacker re-points to 127.0.0.1 (DNS
// rebinding) or a form posted across origins. Such requests give themselves away by their
// Host or Origin header, so every request must name a loopback host in Host and, when it
// carries an Origin, come from the admin API's own origin: the console it serves. Any other
// page on this machine, even one on a loopback host with another port, is another web app
// that must not drive the API through its user's browser. Programs that send no Origin
// (curl, scripts) are unaffected.

#include <cstdint>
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
// `adminPort` is the port the request came in on.
std::optional<Refusal> checkLoopback(const boost::beast::http::fields& headers, unsigned version,
                                     std::uint16_t adminPort);

// "127.0.0.1", "localhost" (any letter case) or "[::1]", each with or without ":port".
bool isLoopbackHost(std::string_view hostAndPort);

// True exactly for "http://127.0.0.1:PORT" and "http://localhost:PORT" with the admin port, as a
// browser writes them (lower case, no path; no port when it is 80). "null", https, [::1] (the
// server does not listen there) and any other port or host are foreign.
bool isOwnOrigin(std::string_view origin, std::uint16_t adminPort);

}  // namespace kl
