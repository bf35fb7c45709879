#pragma once
// Who may call which route, by bearer token. The loopback rule keeps other machines and other web
// pages out, but not another user or process on this machine; tokens do. When the service has
// tokens, every route asks for one ("Authorization: Bearer <token>") except those open to anyone:
// the admin token may do everything, the read token only call routes that read. Without tokens
// every caller may do everything, as before there were any.
//
// A token is compared in constant time and never written anywhere: not to the log, not into an
// answer.

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

#include "http/http_message.hpp"
#include "http/router.hpp"

namespace kl {

// The tokens the service was given; an empty one is not in use.
struct AccessTokens {
    std::string admin;
    std::string read;

    bool inUse() const { return !admin.empty() || !read.empty(); }
};

// The role of a request with `headers`. A request with more than one Authorization header, or one
// that is not "Bearer <token>", carries no token.
Role roleOf(const boost::beast::http::fields& headers, const AccessTokens& tokens);

// The answer to a caller of `role` on a route that asks for `access`, or nullopt when the request
// may go on: 401 with "WWW-Authenticate: Bearer realm=..." without a valid token, 403 for the read
// token on a route that changes something.
std::optional<Response> refuseAccess(Role role, Access access);

// "admin", "read" or "open"; "none" for nobody.
std::string_view roleName(Role role);

// True when both hold the same bytes. Takes a time that depends only on the length of `given`,
// so that the time of an answer tells nothing of how much of a guess was right.
bool sameToken(std::string_view given, std::string_view expected);

}  // namespace kl
