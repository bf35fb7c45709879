#pragma once
// A plain TCP connection to 127.0.0.1 for end-to-end tests that need to misbehave: send part of
// a request, read part of an answer, or read nothing at all. Every wait has a deadline.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kl::test {

class RawConnection {
public:
    // `receiveBuffer`, when above 0, is set as SO_RCVBUF before connecting, so that a client
    // that stops reading soon makes the server's writes wait. A failed connect shows as
    // connected() false.
    explicit RawConnection(std::uint16_t port, int receiveBuffer = 0);
    ~RawConnection();
    RawConnection(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection& operator=(RawConnection&&) = delete;

    bool connected() const { return fd_ >= 0; }
    bool send(std::string_view bytes);
    // Reads until `marker` has arrived; everything read so far, or nullopt at the deadline or
    // when the connection ends first.
    std::optional<std::string> readUntil(std::string_view marker, std::chrono::milliseconds timeout);
    // Reads until the server closes the connection; what arrived before, or nullopt when it is
    // still open at the deadline.
    std::optional<std::string> readUntilClosed(std::chrono::milliseconds timeout);

private:
    // One read of what has arrived, waiting until `end` for something; 0 at the end of the stream.
    std::optional<long> readSome(std::string& into, std::chrono::steady_clock::time_point end);

    int fd_ = -1;
};

}  // namespace kl::test
