/*
 * Starts the service for a test and turns admin requests into plain calls. startListening hands
 * the process over only after its log names the admin port, so requests can follow at once.
 * waitForStatus polls through adminCall, where a failed request counts as "not yet".
 */
#include "support/admin_service.hpp"

#include <gtest/gtest.h>

namespace kl::test {

std::unique_ptr<ChildProcess> startListening(const ServiceFolder& folder) {
    auto service = folder.start();
    if (!service) return nullptr;
    const std::string line = "lua: admin: listening on 127.0.0.1:" + std::to_string(folder.adminPort());
    if (!service->waitForStderr(lineContains(line), 60s)) {
        ADD_FAILURE() << "the admin API did not open:\n" << service->err().text();
        // Returning here destroys `service`, which stops the child and joins its readers.
        return nullptr;
    }
    return service;
}

HttpAnswer adminCall(std::uint16_t port, std::string method, std::string target, std::string body,
                     std::vector<std::pair<std::string, std::string>> headers) {
    HttpCall call;
    call.method = std::move(method);
    call.port = port;
    call.target = std::move(target);
    call.body = std::move(body);
    call.headers = std::move(headers);
    call.timeout = std::chrono::milliseconds(60000);
    auto answer = httpRequest(call);
    if (!answer) return HttpAnswer{0, answer.error().message(), {}};
    return *answer;
}

bool waitForStatus(std::uint16_t port, const std::string& name, const std::string& status,
                   std::chrono::milliseconds timeout) {
    // Matched as plain text, so the answer must have no space after the colon.
    const std::string wanted = "\"status\":\"" + status + "\"";
    return eventually([&] { return adminCall(port, "GET", "/logics/" + name).body.find(wanted) != std::string::npos; },
                      timeout);
}

}  // namespace kl::test
