// Admin requests over arbitrary bytes, without a server: the bytes are parsed as one HTTP
// request by the same HTTP parser the server uses, then go through what the server does with
// the request before any handler touches files: the target split into path and query, the
// loopback guard, the router (path cleaning, percent-decoding, wildcards) and the JSON body
// of the write requests.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include "fuzz_check.hpp"
#include "http/http_message.hpp"
#include "http/http_wire.hpp"
#include "http/loopback_guard.hpp"
#include "http/request_body.hpp"
#include "http/router.hpp"
#include "http/url_parts.hpp"

namespace {

using namespace kl;
namespace http = boost::beast::http;
using Parser = RequestParser;

constexpr std::uint16_t fuzzPort = 8091;  // the port the guard takes the request to have come in on

// A route table of the admin API's shapes; the handlers only read what the router gave them.
const Router& router() {
    static const Router table = [] {
        Router r;
        const Handler readParams = [](const Request& req, Response& res) {
            for (const auto& [name, value] : req.params) {
                FUZZ_CHECK(!value.empty());
                res.body += value;
            }
        };
        r.handle("GET", "/logics", readParams);
        r.handle("GET", "/logics/{name}", readParams);
        r.handle("POST", "/logics/{name}/start", readParams);
        r.handle("PUT", "/logics/{name}/versions/{version}/files/{file}", readParams);
        r.handle("DELETE", "/logics/{name}/versions/{version}", readParams);
        return r;
    }();
    return table;
}

// Feeds the whole input to the parser; false when it is not one complete request.
bool parseRequest(std::string_view bytes, Parser& parser) {
    parser.eager(true);
    parser.body_limit(1 << 20);
    parser.get().body().keep = 1 << 20;
    boost::system::error_code ec;
    while (!bytes.empty() && !parser.is_done()) {
        const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) return false;
        if (used == 0) break;
        bytes.remove_prefix(used);
    }
    if (!parser.is_done()) {
        parser.put_eof(ec);
        if (ec) return false;
    }
    return parser.is_done();
}

// A redirect to the cleaned path must not redirect again, or a client would loop.
void checkCleanPath(std::string_view path) {
    const std::string cleaned = cleanPath(path);
    FUZZ_CHECK(cleaned.starts_with('/'));
    FUZZ_CHECK(cleanPath(cleaned) == cleaned);
}

void serve(Request& req) {
    for (const auto& field : req.headers) {
        (void)isLoopbackHost(field.value());
        (void)isOwnOrigin(field.value(), fuzzPort);
    }
    if (checkLoopback(req.headers, req.version, fuzzPort)) return;
    Response res;
    router().serve(req, res);
    if (res.status == 301) {
        const std::string location(res.headers[http::field::location]);
        Request again = req;
        again.path = std::string(splitTarget(location).first);
        Response second;
        router().serve(again, second);
        FUZZ_CHECK(second.status != 301);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    // The pieces on their own, for inputs that are not a request at all.
    const auto [path, query] = splitTarget(bytes);
    (void)percentDecode(bytes);
    (void)parseQuery(query);
    if (path.starts_with('/')) checkCleanPath(path);
    (void)isLoopbackHost(bytes);
    (void)isOwnOrigin(bytes, fuzzPort);

    Parser parser;
    if (!parseRequest(bytes, parser)) return 0;
    Request req = requestFromHead(parser.get());
    req.body = parser.get().body().text;
    if (req.path.starts_with('/')) checkCleanPath(req.path);
    serve(req);
    static constexpr std::string_view keys[] = {"content", "version", "source"};
    (void)readJsonTextFields(req.body, keys);
    return 0;
}
