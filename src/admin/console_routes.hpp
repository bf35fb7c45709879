#pragma once
// The web console on the admin port: GET / answers its page and GET /console/{file} the
// scripts, style and icon that the page loads, all embedded in the binary. Every answer carries
// a Content-Security-Policy that lets the page load and fetch from its own origin only, run no
// inline script and no eval, and be framed by nobody; the console itself builds every piece of
// text it shows as text, never as HTML.

#include <string_view>

namespace kl {

class Router;

inline constexpr std::string_view consoleSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'; "
    "require-trusted-types-for 'script'; trusted-types 'none'";

// Registers the two console routes; quick handlers, answered from memory.
void addConsoleRoutes(Router& router);

}  // namespace kl
