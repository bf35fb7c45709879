/*
 * Carries korvelund-ctl's requests to the admin API over HTTP. send builds the request from the
 * stored address and fails only when no answer comes; call goes through send and also turns a
 * status outside 2xx into a refusal. Targets are expected ready encoded, which is what pathSegment
 * and logicPath are for.
 */
#include "admin_client.hpp"

#include <fmt/format.h>

namespace kl::ctl {

namespace {

// Long enough for the slowest route: a test run may take 30 s, a stop waits for on_stop.
constexpr std::chrono::seconds requestTimeout{120};

// "/", "?" and "%" are not in the set, so a name holding them is encoded and cannot split the path
// or start a query.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~' || c == '+';
}

// The API's error text is one line; without one, the status says what happened.
std::string errorText(const HttpAnswer& answer) {
    std::string text = answer.body;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return fmt::format("the service answered {}", answer.status);
    return text;
}

}  // namespace

std::string pathSegment(std::string_view text) {
    std::string out;
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative; as unsigned it gives two
        // hex digits, so "é" in UTF-8 becomes %C3%A9.
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte)) {
            out += c;
        } else {
            out += fmt::format("%{:02X}", byte);
        }
    }
    return out;
}

std::string logicPath(std::string_view name, std::string_view rest) {
    // Only the name is encoded. The slashes in `rest` must stay, so a version placed in it has to
    // go through pathSegment beforehand.
    return fmt::format("/logics/{}{}", pathSegment(name), rest);
}

std::string AdminClient::url() const { return fmt::format("http://{}:{}", address_.host, address_.port); }

CtlResult<HttpAnswer> AdminClient::send(std::string_view method, std::string target, std::string body) const {
    HttpCall call{.method = std::string(method),
                  .host = address_.host,
                  .port = address_.port,
                  .target = std::move(target),
                  .body = std::move(body),
                  .timeout = requestTimeout};
    if (!address_.token.empty()) call.headers.emplace_back("Authorization", "Bearer " + address_.token);
    auto answer = httpRequest(call);
    if (!answer) {
        return std::unexpected(Failure{exitUnreachable, fmt::format("cannot reach the service at {}: {}", url(),
                                                                    answer.error().message())});
    }
    return std::move(*answer);
}

CtlResult<HttpAnswer> AdminClient::call(std::string_view method, std::string target, std::string body) const {
    auto answer = send(method, std::move(target), std::move(body));
    // Redirects count as refusals too. A failure from send skips this test and keeps its own exit
    // code.
    if (answer && (answer->status < 200 || answer->status > 299)) return refused(errorText(*answer));
    return answer;
}

}  // namespace kl::ctl
