/*
 * Opens connections that each send an unfinished request and then go quiet, and tells from the
 * kernel's TCP table when the server has read what they sent. The object returned by
 * StalledClients::open owns the connections and keeps them open until it is destroyed.
 * waitUntilReadByServer, called while they are open, polls serverConnections until enough are
 * established and none has unread bytes.
 */
#include "support/stalled_clients.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "common/files/files.hpp"
#include "support/eventually.hpp"

namespace kl::harness {

namespace {

std::string stallText(std::uint16_t port, StallIn where, std::size_t index) {
    // With `either`, indexes 0, 2, 4 stop inside the head and 1, 3, 5 inside the body.
    if (where == StallIn::head || (where == StallIn::either && index % 2 == 0)) {
        return fmt::format("GET /logics HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAccept: */", port);
    }
    // The head is complete, but only 12 of the 100000 promised body bytes follow, so the request
    // stays unfinished. The doubled brace is fmt's escape for a single one.
    return fmt::format("PUT /logics/stalled/config HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                       "Content-Type: application/json\r\nContent-Length: 100000\r\n\r\n{{\"content\":\"",
                       port);
}

Result<int> connectAndSend(std::uint16_t port, const std::string& text) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return failf("socket: {}", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        const int err = errno;
        ::close(fd);
        return failf("connect and send to 127.0.0.1:{}: {}", port, std::strerror(err));
    }
    // The caller now owns the descriptor and must close it.
    return fd;
}

}  // namespace

Result<std::unique_ptr<StalledClients>> StalledClients::open(std::uint16_t port, std::size_t count, StallIn where) {
    std::unique_ptr<StalledClients> clients(new StalledClients());
    clients->fds_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        auto fd = connectAndSend(port, stallText(port, where, i));
        // Returning here destroys `clients`, which closes the connections opened so far.
        if (!fd) return failf("stalled client {} of {}: {}", i + 1, count, fd.error().message());
        clients->fds_.push_back(*fd);
    }
    return clients;
}

StalledClients::~StalledClients() {
    for (int fd : fds_) ::close(fd);
}

// Lines of /proc/net/tcp: "sl local rem st tx_queue:rx_queue ...", addresses as hex "IP:PORT".
Result<ServerConnections> serverConnections(std::uint16_t port) {
    auto table = readFile("/proc/net/tcp");
    if (!table) return std::unexpected(table.error());
    // Port 8080 becomes ":1F90", which matches the end of a local address such as "0100007F:1F90".
    const std::string localPort = fmt::format(":{:04X}", port);
    ServerConnections found;
    std::istringstream lines(*table);
    std::string line;
    std::getline(lines, line);  // the column names
    while (std::getline(lines, line)) {
        char local[64] = {};
        char state[8] = {};
        unsigned long txQueue = 0;
        unsigned long rxQueue = 0;
        if (std::sscanf(line.c_str(), " %*s %63s %*s %7s %lx:%lx", local, state, &txQueue, &rxQueue) != 4) continue;
        // Both ends of a loopback connection are in this table. Matching the local port keeps the
        // server's end, whose receive queue holds what the server has not read yet.
        if (!std::string_view(local).ends_with(localPort) || std::string_view(state) != "01") continue;
        ++found.established;
        if (rxQueue != 0) ++found.unread;
    }
    return found;
}

Status waitUntilReadByServer(std::uint16_t port, std::size_t count, std::chrono::milliseconds timeout) {
    ServerConnections last;
    std::optional<Error> unreadable;
    const bool read = eventually(
        [&] {
            auto now = serverConnections(port);
            if (!now) {
                unreadable = now.error();
                // True only ends the polling here, which is why `unreadable` is checked before
                // `read` below.
                return true;
            }
            last = *now;
            // The count matters: with no connections yet, nothing would be unread either, and the
            // wait would end too soon.
            return last.established >= count && last.unread == 0;
        },
        timeout, std::chrono::milliseconds(50));
    if (unreadable) return std::unexpected(*unreadable);
    if (read) return {};
    return failf("after {} ms: {} connections established, {} with bytes the server has not read (waiting for {})",
                 timeout.count(), last.established, last.unread, count);
}

}  // namespace kl::harness
