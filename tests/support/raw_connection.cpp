/*
 * Waits with poll before each receive, so that reading can stop at a deadline. readUntil and
 * readUntilClosed fix one end time and call readSome until their condition holds, so data
 * trickling in does not extend the wait. fd_ is -1 when there is no connection; a send of any
 * bytes then fails, and reads run out at the deadline.
 */
#include "support/raw_connection.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kl::test {

using Clock = std::chrono::steady_clock;

RawConnection::RawConnection(std::uint16_t port, int receiveBuffer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

// The source gives up its descriptor, so that only one destructor closes it.
RawConnection::RawConnection(RawConnection&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // The kernel may take only part of the bytes, so the loop goes on with the rest.
        // MSG_NOSIGNAL makes a closed peer an error here instead of a SIGPIPE, which by default
        // ends the process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<long> RawConnection::readSome(std::string& into, Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left));
    // Calling again works out the time left afresh, so signals do not lengthen the wait.
    if (polled < 0 && errno == EINTR) return readSome(into, end);
    if (polled <= 0) return std::nullopt;
    char chunk[64 * 1024];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    // A reset counts as the end of the stream, like an orderly close.
    if (n < 0) return errno == ECONNRESET ? std::optional<long>(0) : std::nullopt;
    into.append(chunk, static_cast<std::size_t>(n));
    return static_cast<long>(n);
}

std::optional<std::string> RawConnection::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::string seen;
    while (seen.find(marker) == std::string::npos) {
        const auto n = readSome(seen, end);
        if (!n || *n == 0) return std::nullopt;
    }
    // This may run past the marker, and a later call does not see those extra bytes again.
    return seen;
}

std::optional<std::string> RawConnection::readUntilClosed(std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    std::string seen;
    for (;;) {
        const auto n = readSome(seen, end);
        if (!n) return std::nullopt;
        if (*n == 0) return seen;
    }
}

}  // namespace kl::test
