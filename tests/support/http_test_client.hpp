#pragma once
// The service's own HTTP client (http/http_client.hpp) and two shorthands for the common calls.

#include <cstdint>
#include <string>

#include "http/http_client.hpp"

namespace kl::test {

using kl::HttpAnswer;
using kl::HttpCall;
using kl::httpRequest;

Result<HttpAnswer> httpGet(std::uint16_t port, std::string target);
Result<HttpAnswer> httpPost(std::uint16_t port, std::string target, std::string body = {});

}  // namespace kl::test
