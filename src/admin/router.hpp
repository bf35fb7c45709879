#pragma once
// Method-and-path routing. A pattern is a path whose segments are literal or a wildcard
// `{name}` that stands for exactly one non-empty segment; the handler receives the segment
// percent-decoded. Routes are tried in registration order. Outside the table the router
// answers as HTTP clients expect: HEAD on GET routes, 404, 405 with Allow, and a 301 to the
// cleaned path for "." and ".." segments and repeated slashes.

#include <string>
#include <string_view>
#include <vector>

#include "admin/http_message.hpp"

namespace kl {

class Router {
public:
    void handle(std::string_view method, std::string_view pattern, Handler handler);

    // Routes one request: fills `req.params` and calls the matching handler, or answers itself.
    void serve(Request& req, Response& res) const;

private:
    struct Segment {
        std::string text;  // the literal, or the wildcard's name
        bool wildcard = false;
    };
    struct Route {
        std::string method;
        std::vector<Segment> segments;
        Handler handler;
    };

    static bool pathMatches(const Route& route, const std::vector<std::string>& segments);
    static bool methodMatches(const Route& route, std::string_view method);
    void answerUnmatched(const std::vector<std::string>& segments, Response& res) const;

    std::vector<Route> routes_;
};

// The path with "." and ".." segments resolved and repeated slashes collapsed, keeping a
// trailing slash; segments that decode to "." or ".." count as such. Equal to `path` when
// there is nothing to clean.
std::string cleanPath(std::string_view path);

}  // namespace kl
