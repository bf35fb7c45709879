/*
 * Fills a Response in place. JSON answers keep a status set earlier, while the empty and error
 * answers overwrite it.
 */
#include "http/answers.hpp"

namespace kl {

namespace http = boost::beast::http;

void writeJsonAnswer(Response& res, const std::function<void(JsonWriter&)>& encode) {
    res.status = res.statusOr200();
    res.headers.set(http::field::content_type, "application/json");
    // Encoding goes to a local string, so a failure halfway never leaves partial JSON in the
    // response.
    std::string body;
    JsonWriter writer(body);
    encode(writer);
    if (!writer.ok()) {
        res.body.clear();
        return;
    }
    body += '\n';
    res.body = std::move(body);
}

void writeJsonAnswer(Response& res, const PlainValue& value) {
    writeJsonAnswer(res, [&](JsonWriter& writer) { writePlain(writer, value); });
}

// An errno of 0 means no system call failed, so with refused 409 the answer is 409, otherwise 500.
unsigned failureStatus(const Error& error, unsigned refused) { return error.sysErrno() != 0 ? 500 : refused; }

void writeNoContent(Response& res) {
    res.status = 204;
    res.body.clear();
}

void writeError(Response& res, unsigned status, std::string_view message) {
    res.status = status;
    // A length set for an earlier body would not match the message written below.
    res.headers.erase(http::field::content_length);
    res.headers.set(http::field::content_type, "text/plain; charset=utf-8");
    res.headers.set("X-Content-Type-Options", "nosniff");
    res.body.assign(message);
    res.body += '\n';
}

}  // namespace kl
