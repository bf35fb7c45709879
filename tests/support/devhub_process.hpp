#pragma once
// The real development hub started on a free loopback port, with typed calls to its control
// API. Shared by the devhub's own tests and by the service's end-to-end tests.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "support/harness.hpp"

namespace kl::test {

// One message a client sent to the hub, as GET /received lists it.
struct HubReceived {
    std::uint64_t n = 0;
    std::string cid;
    std::string msg;  // the message's JSON text
};

// One connection as GET /connections lists it.
struct HubConnection {
    std::string cid;
    bool open = false;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::vector<std::string> patterns;
    std::string closeReason;
};

class DevhubProcess {
public:
    // Starts the devhub binary with `--port 0` and `args`, and waits for its listening line.
    static Result<std::unique_ptr<DevhubProcess>> start(std::vector<std::string> args = {});

    std::uint16_t port() const { return port_; }
    std::string wsUrl() const { return "ws://127.0.0.1:" + std::to_string(port_) + "/ws"; }
    ChildProcess& process() { return *child_; }

    // POST /publish; the number of connections the envelope was sent to.
    Result<int> publish(const std::string& envelopeJson);
    Result<std::vector<HubReceived>> received(std::uint64_t since = 0);
    Result<std::vector<HubConnection>> connections();
    Status refuse(int status, int count = 1);
    // The next `count` connections get no control.ack.
    Status silence(int count = 1);
    // Stops (false) or resumes (true) reading what clients send, on every connection.
    [[nodiscard]] Status setReading(bool reading);
    // An empty `cid` means every open connection; each returns how many were reached.
    Result<int> drop(const std::string& cid = {});
    Result<int> sendError(const std::string& payloadJson, const std::string& cid = {});
    Result<int> sendRaw(const std::string& text, const std::string& cid = {});

    // Polls GET /received until a message from number `since` on satisfies `pred`.
    std::optional<HubReceived> waitForReceived(const std::function<bool(const HubReceived&)>& pred,
                                               std::chrono::milliseconds timeout, std::uint64_t since = 0);
    // Polls GET /connections until one satisfies `pred`.
    std::optional<HubConnection> waitForConnection(const std::function<bool(const HubConnection&)>& pred,
                                                   std::chrono::milliseconds timeout);

    // SIGTERM, then the exit status (nullopt when it did not exit in time).
    std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    DevhubProcess() = default;
    Result<int> postCount(const std::string& target, const std::string& body, std::string_view key);

    std::unique_ptr<ChildProcess> child_;
    std::uint16_t port_ = 0;
};

}  // namespace kl::test
