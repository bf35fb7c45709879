#pragma once
// Clients of an HTTP server on 127.0.0.1 that send the start of a request and then nothing:
// inside the request's head, or after a head that announces a body of 100,000 bytes and a few
// bytes of it. Used to show that stalled clients cost the server neither threads nor much
// memory, and cannot hold up its exit.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/error.hpp"

namespace kl::harness {

enum class StallIn { head, body, either };  // `either`: alternately one and the other

class StalledClients {
public:
    // Opens `count` connections to 127.0.0.1:`port`, each stalling as described above. The
    // caller's open-file limit must allow them.
    static Result<std::unique_ptr<StalledClients>> open(std::uint16_t port, std::size_t count,
                                                        StallIn where = StallIn::either);

    ~StalledClients();  // closes them all
    StalledClients(const StalledClients&) = delete;
    StalledClients& operator=(const StalledClients&) = delete;

    std::size_t size() const { return fds_.size(); }

private:
    StalledClients() = default;
    std::vector<int> fds_;
};

// The connections a server listening on `port` holds, as /proc/net/tcp shows them: accepted or
// waiting in the backlog, and how many of them still hold bytes the server has not read.
struct ServerConnections {
    std::size_t established = 0;
    std::size_t unread = 0;
};
Result<ServerConnections> serverConnections(std::uint16_t port);

// Waits until at least `count` connections to `port` are established and the server has read
// everything sent on them, so a measurement taken then counts what the server keeps for each.
Status waitUntilReadByServer(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout);

}  // namespace kl::harness
