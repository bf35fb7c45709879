#include "admin/console_routes.hpp"

#include <algorithm>

#include "admin/console_files.hpp"
#include "http/answers.hpp"
#include "http/router.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

const ConsoleFile* findFile(std::string_view name) {
    const auto files = consoleFiles();
    const auto it = std::find_if(files.begin(), files.end(), [&](const ConsoleFile& f) { return f.name == name; });
    return it == files.end() ? nullptr : &*it;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// If-None-Match holds "*" or a list of tags, each perhaps weak ("W/"): a match means the
// browser's copy is current.
bool tagListed(std::string_view ifNoneMatch, std::string_view etag) {
    while (!ifNoneMatch.empty()) {
        const std::size_t comma = ifNoneMatch.find(',');
        std::string_view tag = trimBlanks(ifNoneMatch.substr(0, comma));
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
        if (comma == std::string_view::npos) break;
        ifNoneMatch.remove_prefix(comma + 1);
    }
    return false;
}

// Framing is refused twice: frame-ancestors for current browsers, X-Frame-Options for older
// ones. The browser keeps a copy but asks again every time (no-cache), so a new binary's
// console is used at once, and an unchanged file costs a 304.
void serveFile(const ConsoleFile& file, const Request& req, Response& res) {
    res.headers.set("Content-Security-Policy", consoleSecurityPolicy);
    res.headers.set(http::field::x_frame_options, "DENY");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.headers.set("Referrer-Policy", "no-referrer");
    res.headers.set(http::field::cache_control, "no-cache");
    res.headers.set(http::field::etag, file.etag);
    if (tagListed(req.headers[http::field::if_none_match], file.etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.headers.set(http::field::content_type, file.contentType);
    res.body.assign(file.body);
}

void serveIndex(const Request& req, Response& res) {
    const ConsoleFile* index = findFile("index.html");
    if (index == nullptr) return writeError(res, 404, "404 page not found");
    serveFile(*index, req, res);
}

void serveNamed(const Request& req, Response& res) {
    const ConsoleFile* file = findFile(req.param("file"));
    if (file == nullptr) return writeError(res, 404, "404 page not found");
    serveFile(*file, req, res);
}

}  // namespace

void addConsoleRoutes(Router& router) {
    // The page and its files hold nothing of the service's: they load before anyone signs in.
    const RouteOptions quick{.kind = HandlerKind::quick, .bodyLimit = noBody, .access = Access::anyone};
    router.handle("GET", "/", serveIndex, quick);
    router.handle("GET", "/console/{file}", serveNamed, quick);
}

}  // namespace kl
