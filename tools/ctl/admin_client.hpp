#pragma once
// Requests to the admin API, with the answer's status turned into korvelund-ctl's exit codes:
// no answer is "unreachable" (3), an error answer is "refused" (1) with the API's own text.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ctl.hpp"
#include "http/http_client.hpp"

namespace kl::ctl {

struct ServiceAddress {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string token;  // sent as a bearer token when not empty
};

class AdminClient {
public:
    explicit AdminClient(ServiceAddress address) : address_(std::move(address)) {}

    // Any answer at all, whatever its status; fails only when none came.
    CtlResult<HttpAnswer> send(std::string_view method, std::string target, std::string body = {}) const;
    // A successful answer (2xx); an error answer becomes a refusal with the API's text.
    CtlResult<HttpAnswer> call(std::string_view method, std::string target, std::string body = {}) const;

    std::string url() const;

private:
    ServiceAddress address_;
};

// `text` percent-encoded as one path segment (a logic's name, a version).
std::string pathSegment(std::string_view text);
// "/logics/<name>" followed by `rest` ("/start", "/versions/1.0.0/activate", …).
std::string logicPath(std::string_view name, std::string_view rest = {});

}  // namespace kl::ctl
