#pragma once
// One admin request as handlers see it, and the answer they fill in.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "http/url_parts.hpp"

namespace kl {

using PathParams = std::vector<std::pair<std::string, std::string>>;

// Who sent a request, as its bearer token tells (bearer_access.hpp).
enum class Role {
    nobody,  // the service has tokens, and the request carries none of them
    read,    // the read token
    admin,   // the admin token
    open,    // the service has no tokens: everyone may do everything
};

struct Request {
    std::string method;  // as received: "GET", "HEAD", "POST", ...
    std::string path;    // the target's path, still percent-encoded
    std::string rawQuery;
    unsigned version = 11;  // 10 or 11
    boost::beast::http::fields headers;
    QueryParams query;   // decoded pairs of the query, in order
    PathParams params;   // decoded wildcard segments, filled by the router
    // The body, read whole before the handler runs; at most the route's body limit, the rest
    // having been dropped.
    std::string body;
    Role role = Role::open;  // set by the server before the handler runs

    // The decoded text of the wildcard `{name}`; empty when the route has no such wildcard.
    std::string_view param(std::string_view name) const;
    // The first value of a query parameter; empty when it is absent.
    std::string_view queryValue(std::string_view name) const;
};

struct Response {
    unsigned status = 0;  // 0 until a handler sets one; sent as 200
    boost::beast::http::fields headers;
    std::string body;

    unsigned statusOr200() const { return status == 0 ? 200 : status; }
};

using Handler = std::function<void(const Request&, Response&)>;

}  // namespace kl
