#include "http/bearer_access.hpp"

#include <iterator>

#include <boost/beast/core/string.hpp>

#include "http/answers.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view realm = "Bearer realm=\"korvelund-lua\"";

// The token of "Bearer <token>" (the scheme in any letter case), or nullopt.
std::optional<std::string_view> bearerToken(std::string_view authorization) {
    constexpr std::string_view scheme = "bearer";
    if (authorization.size() <= scheme.size() ||
        !boost::beast::iequals(authorization.substr(0, scheme.size()), scheme) ||
        authorization[scheme.size()] != ' ') {
        return std::nullopt;
    }
    std::string_view token = authorization.substr(scheme.size());
    token.remove_prefix(std::min(token.find_first_not_of(' '), token.size()));
    if (token.empty() || token.find(' ') != std::string_view::npos) return std::nullopt;
    return token;
}

}  // namespace

bool sameToken(std::string_view given, std::string_view expected) {
    if (expected.empty()) return false;
    // Every byte of `given` is compared with the byte of `expected` at its place (from the start
    // again when `given` is longer), and the differences are only gathered: nothing ends early.
    unsigned difference = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i) {
        difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i % expected.size()]);
    }
    return difference == 0;
}

Role roleOf(const http::fields& headers, const AccessTokens& tokens) {
    if (!tokens.inUse()) return Role::open;
    const auto [first, last] = headers.equal_range(http::field::authorization);
    if (first == last || std::next(first) != last) return Role::nobody;
    const auto token = bearerToken(first->value());
    if (!token) return Role::nobody;
    // Both are compared whatever the first gives, so that the time does not tell which one matched.
    const bool admin = sameToken(*token, tokens.admin);
    const bool read = sameToken(*token, tokens.read);
    if (admin) return Role::admin;
    return read ? Role::read : Role::nobody;
}

std::optional<Response> refuseAccess(Role role, Access access) {
    if (access == Access::anyone || role == Role::admin || role == Role::open) return std::nullopt;
    Response res;
    if (role == Role::nobody) {
        writeError(res, 401, "missing or wrong token — send \"Authorization: Bearer <token>\" with the admin or read token");
        res.headers.set(http::field::www_authenticate, realm);
        return res;
    }
    if (access == Access::read) return std::nullopt;
    writeError(res, 403, "this token may only read");
    return res;
}

std::string_view roleName(Role role) {
    switch (role) {
        case Role::nobody: return "none";
        case Role::read: return "read";
        case Role::admin: return "admin";
        case Role::open: return "open";
    }
    return "none";
}

}  // namespace kl
