/*
 * Drives the router without a network: requests are built by hand, passed to serve or match, and
 * the answer is compared. The large table covers routed requests together with the answers the
 * router makes itself: redirects to a cleaned path, 404, 405 with its Allow list, and 400 for a
 * broken escape. The remaining tests look at query decoding, at the options a match hands out
 * before a handler runs, and at cleanPath alone.
 */
#include "http/router.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

namespace http = boost::beast::http;

// A router shaped like the admin table: each handler answers with its name and what it got.
Router makeRouter() {
    Router router;
    // The returned handler owns a copy of the name, so it stays valid after this function has
    // returned the router.
    const auto named = [](std::string name) {
        return [name](const Request& req, Response& res) {
            res.body = name;
            // Each parameter is appended as " key=value", so a body such as "activate name=n
            // version=1.0.0+hub.1" shows which handler ran and what was decoded for it.
            for (const auto& [key, value] : req.params) res.body += " " + key + "=" + value;
        };
    };
    router.handle("GET", "/logics", named("list"));
    router.handle("POST", "/logics", named("create"));
    // This route has to be registered before "/logics/{name}", which would otherwise take the name
    // "special" as a parameter.
    router.handle("GET", "/logics/special", named("special"));
    router.handle("GET", "/logics/{name}", named("get"));
    router.handle("DELETE", "/logics/{name}", named("delete"));
    router.handle("POST", "/logics/{name}/versions/{version}/activate", named("activate"));
    router.handle("DELETE", "/logics/{name}/versions/{version}", named("deleteVersion"));
    return router;
}

// Builds a request from a raw target by splitting off the query, then serves it. The path goes in
// still encoded, since decoding it is part of what the router is tested for, while the query is
// stored both raw and parsed.
Response route(const Router& router, std::string method, std::string target) {
    Request req;
    req.method = std::move(method);
    const auto [path, query] = splitTarget(target);
    req.path = std::string(path);
    req.rawQuery = std::string(query);
    req.query = parseQuery(query);
    Response res;
    router.serve(req, res);
    return res;
}

struct RouteCase {
    std::string method;
    std::string target;
    unsigned status;
    std::string body;
    std::string header = {};  // Allow for 405, Location for 301
};

TEST(Router, AnswersTheTableAndEverythingAroundIt) {
    const Router router = makeRouter();
    const std::vector<RouteCase> cases = {
        {"GET", "/logics", 200, "list"},
        {"POST", "/logics", 200, "create"},
        {"HEAD", "/logics", 200, "list"},
        {"GET", "/logics/alpha", 200, "get name=alpha"},
        {"HEAD", "/logics/alpha", 200, "get name=alpha"},
        {"DELETE", "/logics/alpha", 200, "delete name=alpha"},
        // registration order decides between a literal and a wildcard route
        {"GET", "/logics/special", 200, "special"},
        // parameters are percent-decoded; "+" is not a space in a path
        {"GET", "/logics/a%20b", 200, "get name=a b"},
        {"GET", "/logics/a%2Fb", 200, "get name=a/b"},
        {"GET", "/logics/a+b", 200, "get name=a+b"},
        {"POST", "/logics/n/versions/1.0.0%2Bhub.1/activate", 200, "activate name=n version=1.0.0+hub.1"},
        {"GET", "/logics/", 404, "404 page not found\n"},
        {"GET", "/nosuch", 404, "404 page not found\n"},
        {"GET", "/logics/a/b", 404, "404 page not found\n"},
        {"GET", "*", 404, "404 page not found\n"},
        {"POST", "/logics/n/versions//activate", 301, "", "/logics/n/versions/activate"},
        {"PATCH", "/logics", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
        {"PUT", "/logics/alpha", 405, "Method Not Allowed\n", "DELETE, GET, HEAD"},
        {"GET", "/logics/n/versions/1.0.0", 405, "Method Not Allowed\n", "DELETE"},
        {"GET", "/logics/./alpha", 301, "", "/logics/alpha"},
        {"GET", "//logics", 301, "", "/logics"},
        {"GET", "/logics//", 301, "", "/logics/"},
        {"GET", "/logics/x/../alpha?tail=3", 301, "", "/logics/alpha?tail=3"},
        {"GET", "/logics/%2E%2E", 301, "", "/"},
        {"GET", "/logics/a/./", 301, "", "/logics/a/"},
        {"GET", "/..", 301, "", "/"},
        {"GET", "/logics/a%zz", 400, "invalid request path — a \"%\" must be followed by two hexadecimal digits\n"},
    };
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const Response res = route(router, c.method, c.target);
        // The handlers of the table set no status, so a routed request counts as 200 through
        // statusOr200.
        EXPECT_EQ(res.statusOr200(), c.status);
        EXPECT_EQ(res.body, c.body);
        // The header column is compared just for 405 and 301; in other rows it stays empty and is
        // not looked at.
        if (c.status == 405) {
            EXPECT_EQ(res.headers[http::field::allow], c.header);
        }
        if (c.status == 301) {
            EXPECT_EQ(res.headers[http::field::location], c.header);
        }
        if (c.status >= 400) {
            EXPECT_EQ(res.headers[http::field::content_type], "text/plain; charset=utf-8");
        }
    }
}

TEST(Router, HandlersSeeDecodedQueryParameters) {
    Router router;
    std::string seen;
    router.handle("GET", "/logics/{name}/logs", [&](const Request& req, Response&) {
        // Looks for the key itself, because queryValue alone would not tell a parameter with an
        // empty value from one that is absent.
        const auto present = [&req](std::string_view name) {
            return std::any_of(req.query.begin(), req.query.end(), [name](const auto& pair) { return pair.first == name; });
        };
        seen = std::string(req.queryValue("tail")) + "|" + std::string(req.queryValue("x")) + "|" +
               (present("as_new_version") ? "yes" : "no") + "|" + (present("missing") ? "yes" : "no");
    });
    // The repeated "tail" yields its first value, 5. "a+b%21" becomes "a b!", as "+" does mean a
    // space in a query. The broken escape in "bad" must not disturb the parameters before it.
    route(router, "GET", "/logics/a/logs?tail=5&tail=6&as_new_version=&x=a+b%21&bad=%zz");
    EXPECT_EQ(seen, "5|a b!|yes|no");
}

TEST(Router, AMatchCarriesItsRouteOptionsBeforeAnyHandlerRuns) {
    Router router;
    bool ran = false;
    router.handle("PUT", "/logics/{name}/versions", [&](const Request&, Response&) { ran = true; },
                  {.kind = HandlerKind::blocking, .bodyLimit = 1024});
    router.handle("GET", "/logics/{name}", [&](const Request&, Response&) { ran = true; });

    Request put;
    put.method = "PUT";
    put.path = "/logics/a%20b/versions";
    // The match also writes the decoded parameters into the request, which is why put is not const
    // and its "name" can be read below although no handler has run.
    const RouteMatch found = router.match(put);
    ASSERT_NE(found.handler, nullptr);
    EXPECT_EQ(found.options.kind, HandlerKind::blocking);
    EXPECT_EQ(found.options.bodyLimit, 1024u);
    EXPECT_EQ(put.param("name"), "a b");
    EXPECT_FALSE(ran);

    // The router's own answers run at once and read no body.
    for (const char* path : {"/nosuch", "/logics//x", "/logics/a%zz"}) {
        Request req;
        req.method = "POST";
        req.path = path;
        const RouteMatch own = router.match(req);
        EXPECT_EQ(own.handler, nullptr) << path;
        EXPECT_EQ(own.options.kind, HandlerKind::quick) << path;
        EXPECT_EQ(own.options.bodyLimit, noBody) << path;
        EXPECT_NE(own.answer.status, 0u) << path;
    }
}

TEST(CleanPath, KeepsCleanPathsAndTrailingSlashes) {
    // The last path keeps its "%2E": cleanPath leaves escapes as they are written.
    for (const char* path : {"/", "/logics", "/logics/", "/logics/a%2E"}) {
        EXPECT_EQ(cleanPath(path), path);
    }
    // The result ends in a slash just when the input does, so these two differ by the final slash
    // alone.
    EXPECT_EQ(cleanPath("/a/b/.."), "/a");
    EXPECT_EQ(cleanPath("/a/b/../"), "/a/");
    // Going up from the root stays at the root, so surplus ".." segments are dropped.
    EXPECT_EQ(cleanPath("/../../a"), "/a");
}

}  // namespace
}  // namespace kl
