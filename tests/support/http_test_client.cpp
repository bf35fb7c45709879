/*
 * Fills in the method, port and target, plus the body for POST, and passes back httpRequest's
 * answer or error unchanged.
 */
#include "support/http_test_client.hpp"

namespace kl::test {

Result<HttpAnswer> httpGet(std::uint16_t port, std::string target) {
    return httpRequest({.method = "GET", .port = port, .target = std::move(target)});
}

Result<HttpAnswer> httpPost(std::uint16_t port, std::string target, std::string body) {
    return httpRequest({.method = "POST", .port = port, .target = std::move(target), .body = std::move(body)});
}

}  // namespace kl::test
