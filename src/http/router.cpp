/*
 * Keeps an ordered table of routes and picks one for each request. match works in a fixed order:
 * the path must begin with a slash, then be in its cleaned form, then decode, and only then is it
 * compared with the table. Each step that fails fills match.answer and leaves the handler null,
 * which is how serve knows to send the router's own answer. Matching changes nothing in the
 * router, only the request's params.
 */
#include "http/router.hpp"

#include <algorithm>
#include <optional>

#include "http/answers.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

// Compares the raw and the decoded form, so "%2e%2E" counts as ".."; a segment with a malformed
// escape is no dot segment and stays in the path.
bool isDotSegment(std::string_view raw, std::string_view dots) {
    if (raw == dots) return true;
    const auto decoded = percentDecode(raw);
    return decoded && *decoded == dots;
}

// The decoded segments of a path, or nullopt when an escape is malformed.
std::optional<std::vector<std::string>> decodedSegments(std::string_view path) {
    // Decoding follows the split at slashes, so "/a%2Fb" remains one segment, "a/b".
    std::vector<std::string> segments;
    for (std::string_view raw : pathSegments(path)) {
        auto decoded = percentDecode(raw);
        if (!decoded) return std::nullopt;
        segments.push_back(std::move(*decoded));
    }
    return segments;
}

std::string joinMethods(std::vector<std::string> methods) {
    // std::unique removes only neighbouring duplicates, hence the sort first.
    std::sort(methods.begin(), methods.end());
    methods.erase(std::unique(methods.begin(), methods.end()), methods.end());
    std::string joined;
    for (const std::string& m : methods) {
        if (!joined.empty()) joined += ", ";
        joined += m;
    }
    return joined;
}

}  // namespace

// Resolves the segments with a stack. For "/a/./b//../c/" it keeps "a" and "b", drops "b" at "..",
// keeps "c" and gives "/a/c/". The kept segments are still percent-encoded, so the result can go
// into a Location header.
std::string cleanPath(std::string_view path) {
    std::vector<std::string_view> kept;
    const std::vector<std::string_view> segments = pathSegments(path);
    for (std::string_view segment : segments) {
        if (segment.empty() || isDotSegment(segment, ".")) continue;
        if (isDotSegment(segment, "..")) {
            // A ".." at the root has nothing to remove and is ignored: "/../a" becomes "/a".
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(segment);
    }
    std::string cleaned;
    for (std::string_view segment : kept) {
        cleaned += '/';
        cleaned += segment;
    }
    if (cleaned.empty()) return "/";
    if (path.ends_with('/')) cleaned += '/';
    return cleaned;
}

void Router::handle(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options) {
    Route route{std::string(method), {}, std::move(handler), options};
    for (std::string_view raw : pathSegments(pattern)) {
        // The size test comes first because front() and back() are undefined on an empty segment,
        // which the pattern "/" has.
        const bool wildcard = raw.size() >= 2 && raw.front() == '{' && raw.back() == '}';
        route.segments.push_back({std::string(wildcard ? raw.substr(1, raw.size() - 2) : raw), wildcard});
    }
    routes_.push_back(std::move(route));
}

RouteMatch Router::match(Request& req) const {
    RouteMatch match;
    // Without this test a target such as "*" would yield no segments, be cleaned to "/" and be
    // answered with a redirect.
    if (!req.path.starts_with('/')) {
        writeError(match.answer, 404, "404 page not found");
        return match;
    }
    const std::string cleaned = cleanPath(req.path);
    // The query goes along with the redirect, so "/a//b?x=1" leads to "/a/b?x=1".
    if (cleaned != req.path) {
        match.answer.status = 301;
        match.answer.headers.set(http::field::location, req.rawQuery.empty() ? cleaned : cleaned + "?" + req.rawQuery);
        return match;
    }
    const auto segments = decodedSegments(req.path);
    if (!segments) {
        writeError(match.answer, 400, "invalid request path — a \"%\" must be followed by two hexadecimal digits");
        return match;
    }
    for (const Route& route : routes_) {
        if (!methodMatches(route, req.method) || !pathMatches(route, *segments)) continue;
        fillParams(route, *segments, req);
        // Points into routes_, so the match is valid only until handle() next adds a route, which
        // may move the table.
        match.handler = &route.handler;
        match.options = route.options;
        return match;
    }
    answerUnmatched(*segments, match.answer);
    return match;
}

void Router::serve(Request& req, Response& res) const {
    RouteMatch found = match(req);
    if (found.handler == nullptr) {
        res = std::move(found.answer);
        return;
    }
    (*found.handler)(req, res);
}

void Router::fillParams(const Route& route, const std::vector<std::string>& segments, Request& req) {
    req.params.clear();
    for (std::size_t i = 0; i < route.segments.size(); ++i) {
        // Both lists are indexed alike, which relies on pathMatches having found them equally
        // long.
        if (route.segments[i].wildcard) req.params.emplace_back(route.segments[i].text, segments[i]);
    }
}

bool Router::pathMatches(const Route& route, const std::vector<std::string>& segments) {
    if (route.segments.size() != segments.size()) return false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& want = route.segments[i];
        // A wildcard refuses an empty segment, so "/a/" does not match "/a/{id}".
        if (want.wildcard ? segments[i].empty() : segments[i] != want.text) return false;
    }
    return true;
}

bool Router::methodMatches(const Route& route, std::string_view method) {
    return route.method == method || (method == "HEAD" && route.method == "GET");
}

// Runs after no route fitted both method and path. Routes that fit the path alone supply the Allow
// list: GET and POST on one path give "GET, HEAD, POST". With none the answer is 404.
void Router::answerUnmatched(const std::vector<std::string>& segments, Response& res) const {
    std::vector<std::string> allowed;
    for (const Route& route : routes_) {
        if (!pathMatches(route, segments)) continue;
        allowed.push_back(route.method);
        if (route.method == "GET") allowed.push_back("HEAD");
    }
    if (allowed.empty()) {
        writeError(res, 404, "404 page not found");
        return;
    }
    res.headers.set(http::field::allow, joinMethods(std::move(allowed)));
    writeError(res, 405, "Method Not Allowed");
}

}  // namespace kl
