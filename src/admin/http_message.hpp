#pragma once
// One admin request as handlers see it, and the answer they fill in.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/beast/http/fields.hpp>

#include "admin/url_parts.hpp"
#include "common/error.hpp"

namespace kl {

using PathParams = std::vector<std::pair<std::string, std::string>>;

// Reads at most `limit` bytes of the request body; what is not read is discarded by the server
// after the answer has been built. Set by the server; empty in a request without a connection.
using BodyReader = std::function<Result<std::string>(std::size_t limit)>;

inline constexpr std::size_t noBodyLimit = std::numeric_limits<std::size_t>::max();

struct Request {
    std::string method;  // as received: "GET", "HEAD", "POST", ...
    std::string path;    // the target's path, still percent-encoded
    std::string rawQuery;
    unsigned version = 11;  // 10 or 11
    boost::beast::http::fields headers;
    QueryParams query;   // decoded pairs of the query, in order
    PathParams params;   // decoded wildcard segments, filled by the router
    BodyReader bodyReader;

    // The decoded text of the wildcard `{name}`; empty when the route has no such wildcard.
    std::string_view param(std::string_view name) const;
    // The first value of a query parameter; empty when it is absent.
    std::string_view queryValue(std::string_view name) const;
    bool hasQuery(std::string_view name) const;
    // The body, or its first `limit` bytes. Read it once: a second call continues where the
    // first one stopped.
    Result<std::string> body(std::size_t limit = noBodyLimit) const;
};

struct Response {
    unsigned status = 0;  // 0 until a handler sets one; sent as 200
    boost::beast::http::fields headers;
    std::string body;

    unsigned statusOr200() const { return status == 0 ? 200 : status; }
};

using Handler = std::function<void(const Request&, Response&)>;

}  // namespace kl
