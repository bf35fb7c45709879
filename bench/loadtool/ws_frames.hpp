#pragma once
// WebSocket framing done by hand for the bench mode's one connection, so that many messages
// go out in one system call and many come in with one read: server frames are unmasked, client
// frames are masked. Only what a hub client sends is understood: text and binary messages
// (fragmented or not), ping and close.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kl::load {

// Appends one unmasked text frame holding `message`.
void appendServerTextFrame(std::string& out, std::string_view message);
// Appends one unmasked pong frame echoing `payload` (at most 125 bytes).
void appendPongFrame(std::string& out, std::string_view payload);

// Takes client frames from the front of a buffer and joins fragments into messages.
class ClientFrameReader {
public:
    enum class Kind { message, ping, close, incomplete, invalid };
    struct Item {
        Kind kind = Kind::incomplete;
        std::string_view data;  // the message or the ping's payload; valid until the next call
    };

    // Reads the next complete item from `buffer` starting at `offset`, advancing `offset` past
    // the bytes it used. `buffer` is unmasked in place.
    Item next(std::string& buffer, std::size_t& offset);

private:
    std::string fragments_;
    bool inFragmented_ = false;
};

}  // namespace kl::load
