#pragma once
// A one-request HTTP/1.1 client with one deadline for the whole exchange: what korvelund-ctl
// sends to the admin API, and what the end-to-end tests send too.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"

namespace kl {

struct HttpCall {
    std::string method = "GET";
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string target = "/";
    std::string body;
    std::string contentType = "application/json";  // sent only with a body
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{10000};
};

struct HttpAnswer {
    int status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // names in lower case
};

// An error means no answer came: the connection failed, was cut, or the deadline passed.
Result<HttpAnswer> httpRequest(const HttpCall& call);

}  // namespace kl
