#pragma once
// Method-and-path routing. A pattern is a path whose segments are literal or a wildcard
// `{name}` that stands for exactly one non-empty segment; the handler receives the segment
// percent-decoded. Routes are tried in registration order. Outside the table the router
// answers as HTTP clients expect: HEAD on GET routes, 404, 405 with Allow, and a 301 to the
// cleaned path for "." and ".." segments and repeated slashes.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_message.hpp"

namespace kl {

// Where a route's handler runs. Quick handlers answer on the server's I/O threads from memory
// alone. The others run on bounded pools of workers of their own, so that they never hold up
// another connection, nor each other's kind: `read` answers from files and stores (bounded in
// size, but a disk can be slow); `blocking` waits for a script, a logic's task or a lock held
// by such a wait, or writes files (starts, stops, edits); `testRun` tries a script for up to
// its time limit, so that test runs never keep a stop or a start waiting.
enum class HandlerKind { quick, read, blocking, testRun };

// Body limits a route can declare: the handler gets at most that many bytes of the body and the
// server reads and drops the rest, so the connection can carry the next request.
inline constexpr std::size_t noBody = 0;
inline constexpr std::size_t wholeBody = std::numeric_limits<std::size_t>::max();  // up to the server's cap

// Whose bearer token a route asks for when the server has tokens (bearer_access.hpp).
enum class Access {
    anyone,  // none: the probes, the console's own files
    read,    // the read token or the admin token
    admin,   // the admin token
};

struct RouteOptions {
    HandlerKind kind = HandlerKind::quick;
    std::size_t bodyLimit = wholeBody;
    Access access = Access::admin;
};

// What the router decided for one request, before its body is read.
struct RouteMatch {
    const Handler* handler = nullptr;  // null when the router answers itself
    RouteOptions options{.kind = HandlerKind::quick, .bodyLimit = noBody};
    Response answer;  // the router's own answer (404, 405, 301, 400) when `handler` is null
};

class Router {
public:
    void handle(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});

    // Finds the route of one request and fills `req.params`, or builds the router's own answer.
    RouteMatch match(Request& req) const;

    // Routes one request: calls the matching handler, or answers itself.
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
        RouteOptions options;
    };

    static bool pathMatches(const Route& route, const std::vector<std::string>& segments);
    static bool methodMatches(const Route& route, std::string_view method);
    void answerUnmatched(const std::vector<std::string>& segments, Response& res) const;
    static void fillParams(const Route& route, const std::vector<std::string>& segments, Request& req);

    std::vector<Route> routes_;
};

// The path with "." and ".." segments resolved and repeated slashes collapsed, keeping a
// trailing slash; segments that decode to "." or ".." count as such. Equal to `path` when
// there is nothing to clean.
std::string cleanPath(std::string_view path);

}  // namespace kl
