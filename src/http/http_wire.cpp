/*
 * Turns a parsed request head into the Request that handlers see, and a finished Response into the
 * message to send. A separate check sorts read errors by their category.
 */
#include "http/http_wire.hpp"

#include <boost/beast/http/error.hpp>

namespace kl {

namespace http = boost::beast::http;

namespace {

bool isBodyless(unsigned status) { return status / 100 == 1 || status == 204 || status == 304; }

}  // namespace

Request requestFromHead(const RequestParser::value_type& head) {
    Request req;
    req.method = std::string(head.method_string());
    const auto [path, query] = splitTarget(head.target());
    req.path = std::string(path);
    req.rawQuery = std::string(query);
    req.query = parseQuery(query);
    req.version = head.version();
    for (const auto& field : head) req.headers.insert(field.name_string(), field.value());
    return req;
}

AnswerMessage answerMessage(Response res, const AnswerFraming& framing) {
    AnswerMessage msg;
    msg.version(framing.version == 10 ? 10 : 11);
    const unsigned status = res.statusOr200();
    msg.result(status);
    for (const auto& field : res.headers) msg.insert(field.name_string(), field.value());
    // Done before the bodyless return, so a 204 cannot carry a length the handler set.
    msg.erase(http::field::content_length);
    msg.erase(http::field::transfer_encoding);
    // Needs the version set above: keeping alive is the default in 1.1 but must be announced in
    // 1.0.
    msg.keep_alive(framing.keepAlive);
    if (isBodyless(status)) return msg;
    msg.content_length(res.body.size());
    if (!framing.head) msg.body() = std::move(res.body);
    return msg;
}

bool isParseError(const boost::beast::error_code& ec) {
    // The bad_target code serves only to obtain the category of Beast's HTTP errors; socket errors
    // belong to others.
    return ec.category() == http::make_error_code(http::error::bad_target).category() &&
           ec != http::error::end_of_stream && ec != http::error::partial_message;
}

}  // namespace kl
