/*
 * Sends one HTTP request over a fresh TCP connection and hands back the whole answer, blocking the
 * calling thread until the exchange ends. The call is turned into a message first, then connect,
 * write and read run as a chain of callbacks on an io_context private to the call. The first step
 * that fails stores its error and starts nothing further, so the context runs out of work and the
 * function returns.
 */
#include "http/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "common/text.hpp"

namespace kl {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

http::request<http::string_body> buildRequest(const HttpCall& call) {
    http::request<http::string_body> req{http::string_to_verb(call.method), call.target, 11};
    req.set(http::field::host, call.host + ":" + std::to_string(call.port));
    req.set(http::field::connection, "close");
    // set replaces an earlier field of that name: callers can override Host and Connection, and of
    // a repeated name the last value stays.
    for (const auto& [name, value] : call.headers) req.set(name, value);
    if (!call.body.empty()) {
        req.set(http::field::content_type, call.contentType);
        req.body() = call.body;
    }
    req.prepare_payload();
    return req;
}

}  // namespace

Result<HttpAnswer> httpRequest(const HttpCall& call) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::flat_buffer buffer;
    http::request<http::string_body> req = buildRequest(call);
    http::response_parser<http::string_body> parser;
    // A log answer may reach 32 MiB of control bytes, six times that as JSON.
    parser.body_limit(256 * 1024 * 1024);
    parser.skip(call.method == "HEAD");  // an answer to HEAD announces a body it does not send

    error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address(call.host, ec), call.port);
    if (ec) return fail("http: bad address " + call.host);

    error_code result;
    stream.expires_after(call.timeout);
    // The callbacks borrow the locals above by reference, which holds because run() below returns
    // only once the chain has ended.
    stream.async_connect(endpoint, [&](error_code connectEc) {
        if (connectEc) {
            result = connectEc;
            return;
        }
        http::async_write(stream, req, [&](error_code writeEc, std::size_t) {
            if (writeEc) {
                result = writeEc;
                return;
            }
            http::async_read(stream, buffer, parser, [&](error_code readEc, std::size_t) { result = readEc; });
        });
    });
    ioc.run();
    if (result) return fail(fmt::format("http {} {}: {}", call.method, call.target, result.message()));

    auto& res = parser.get();
    HttpAnswer answer;
    answer.status = res.result_int();
    answer.body = res.body();
    // A field sent twice keeps only its last value here.
    for (const auto& field : res) answer.headers[asciiLower(field.name_string())] = std::string(field.value());
    return answer;
}

}  // namespace kl
