// The admin server's own cost per request, without any endpoint work: a keep-alive GET over
// loopback through the server, the loopback guard and the router, answered with a small JSON
// value; and the router's dispatch alone on the full admin table.

#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <benchmark/benchmark.h>

#include "http/answers.hpp"
#include "http/http_server.hpp"
#include "http/router.hpp"

namespace kl {
namespace {

namespace http = boost::beast::http;

// Every route shares one handler that only echoes the `name` path parameter as JSON, so a run
// measures matching and encoding and nothing that an endpoint would do.
Router adminShapedRouter() {
    Router router;
    const auto answer = [](const Request& req, Response& res) {
        writeJsonAnswer(res, PlainValue(PlainObject{{"name", std::string(req.param("name"))}}));
    };
    for (const char* route : {"GET /logics", "POST /logics", "GET /logics/{name}", "DELETE /logics/{name}",
                              "POST /logics/{name}/start", "POST /logics/{name}/stop", "GET /logics/{name}/config",
                              "PUT /logics/{name}/config", "GET /logics/{name}/script", "PUT /logics/{name}/script",
                              "GET /logics/{name}/logs", "GET /logics/{name}/readme", "GET /logics/{name}/versions",
                              "PUT /logics/{name}/versions", "POST /logics/{name}/versions/{version}/activate",
                              "DELETE /logics/{name}/versions/{version}", "POST /logics/{name}/refresh"}) {
        const std::string text(route);
        // The first space parts method from pattern: in "GET /logics/{name}" it is at index 3,
        // which gives "GET" and the pattern from index 4. An entry needs exactly that one space,
        // since the rest of the text is taken as the pattern.
        const std::size_t space = text.find(' ');
        router.handle(text.substr(0, space), text.substr(space + 1), answer);
    }
    return router;
}

// Request and response are built inside the loop, so their construction is part of the figure. The
// path fits the route registered last, "POST /logics/{name}/refresh".
void BM_RouterDispatch(benchmark::State& state) {
    const Router router = adminShapedRouter();
    for (auto _ : state) {
        Request req;
        req.method = "POST";
        req.path = "/logics/alpha/refresh";
        Response res;
        router.serve(req, res);
        benchmark::DoNotOptimize(res.body);
    }
}
BENCHMARK(BM_RouterDispatch);

void BM_KeepAliveRoundTrip(benchmark::State& state) {
    // Port 0 lets the system pick a free port, which is read back through port() for the
    // connection below.
    auto server = HttpServer::start(0, std::make_shared<const Router>(adminShapedRouter()));
    if (!server) {
        state.SkipWithError(server.error().message().c_str());
        return;
    }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::address_v4::loopback(), (*server)->port()});
    // Without this, Nagle's algorithm could hold back a small request while earlier data is
    // unacknowledged, and the wait would be counted as server time.
    socket.set_option(boost::asio::ip::tcp::no_delay(true));
    const std::string request = "GET /logics/alpha HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // The buffer must outlive the single read: bytes that arrive past the end of one answer stay
    // in it for the next.
    boost::beast::flat_buffer buffer;
    for (auto _ : state) {
        boost::asio::write(socket, boost::asio::buffer(request));
        http::response<http::string_body> answer;
        http::read(socket, buffer, answer);
        benchmark::DoNotOptimize(answer.body());
    }
    state.SetItemsProcessed(state.iterations());
}
// This thread mostly sleeps in read while the server works on other threads, so its own CPU time
// would miss most of the cost; wall time covers the whole round trip.
BENCHMARK(BM_KeepAliveRoundTrip)->UseRealTime();

}  // namespace
}  // namespace kl
