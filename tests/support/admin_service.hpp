#pragma once
// The real service with its admin API, for the admin end-to-end tests: started on a
// ServiceFolder and ready once it logs that it listens; requests as plain calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"
#include "support/http_test_client.hpp"
#include "support/service_fixture.hpp"

namespace kl::test {

// Starts the service and waits for "lua: admin: listening on 127.0.0.1:<port>"; nullptr (with
// a test failure recorded) when it does not come.
std::unique_ptr<ChildProcess> startListening(const ServiceFolder& folder);

// One request; a transport failure gives status 0 with the error in the body. `headers` are
// sent besides the usual ones and replace those of the same name (Host, say).
HttpAnswer adminCall(std::uint16_t port, std::string method, std::string target, std::string body = {},
                     std::vector<std::pair<std::string, std::string>> headers = {});

// Polls GET /logics/{name} until its summary shows `"status":"<status>"`.
bool waitForStatus(std::uint16_t port, const std::string& name, const std::string& status,
                   std::chrono::milliseconds timeout = 30s);

}  // namespace kl::test
