/*
 * Finds an unused loopback port by binding a TCP socket to port 0, which makes the kernel choose
 * one, and reading the number back with getsockname.
 */
#include "support/free_port.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kl::harness {

Result<std::uint16_t> freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return failf("socket: {}", std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    // Saved before close, which may overwrite errno. The socket is closed on success too, so that
    // the caller can bind the port.
    const int err = errno;
    ::close(fd);
    if (!bound) return failf("pick a free port: {}", std::strerror(err));
    return ntohs(address.sin_port);
}

}  // namespace kl::harness
