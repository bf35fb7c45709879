/*
 * Builds outgoing server frames and parses incoming client frames directly in the caller's byte
 * buffers. The reader is called repeatedly with the same buffer and offset until it reports an
 * incomplete item, and then again once more bytes have been appended. Between calls it keeps only
 * the fragments of an unfinished message.
 */
#include "ws_frames.hpp"

namespace kl::load {

namespace {

constexpr std::uint8_t opContinuation = 0x0;
constexpr std::uint8_t opText = 0x1;
constexpr std::uint8_t opBinary = 0x2;
constexpr std::uint8_t opClose = 0x8;
constexpr std::uint8_t opPing = 0x9;
constexpr std::uint8_t opPong = 0xA;

// The length takes 1, 3 or 9 bytes, high byte first: 125 is stored as is, 300 becomes 126, 0x01,
// 0x2C, and from 65536 on a 127 is followed by eight bytes. The top bit of the first length byte
// stays clear, which marks the frame as unmasked.
void appendFrame(std::string& out, std::uint8_t opcode, std::string_view payload) {
    out.push_back(static_cast<char>(0x80 | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xff));
    } else {
        out.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xff));
    }
    out.append(payload);
}

}  // namespace

void appendServerTextFrame(std::string& out, std::string_view message) { appendFrame(out, opText, message); }

// Control frames may carry at most 125 bytes, so a longer payload is cut.
void appendPongFrame(std::string& out, std::string_view payload) { appendFrame(out, opPong, payload.substr(0, 125)); }

ClientFrameReader::Item ClientFrameReader::next(std::string& buffer, std::size_t& offset) {
    for (;;) {
        // The offset must not exceed the buffer's size, or this subtraction wraps around.
        const std::size_t available = buffer.size() - offset;
        if (available < 2) return {};
        const auto* p = reinterpret_cast<unsigned char*>(buffer.data() + offset);
        const bool fin = (p[0] & 0x80) != 0;
        const std::uint8_t opcode = p[0] & 0x0f;
        const bool masked = (p[1] & 0x80) != 0;
        std::uint64_t length = p[1] & 0x7f;
        std::size_t header = 2;
        if (length == 126) {
            if (available < 4) return {};
            length = (std::uint64_t{p[2]} << 8) | p[3];
            header = 4;
        } else if (length == 127) {
            if (available < 10) return {};
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | p[2 + i];
            header = 10;
        }
        if (!masked) return {Kind::invalid, {}};
        if (available < header + 4 + length) return {};
        unsigned char* data = const_cast<unsigned char*>(p) + header + 4;
        const unsigned char* mask = p + header;
        // A second XOR would mask the bytes again, so the offset moves past the frame in the same
        // call.
        for (std::uint64_t i = 0; i < length; ++i) data[i] ^= mask[i & 3];
        const std::string_view payload(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
        offset += header + 4 + static_cast<std::size_t>(length);

        switch (opcode) {
            case opPing: return {Kind::ping, payload};
            case opPong: continue;
            case opClose: return {Kind::close, payload};
            case opText:
            case opBinary:
                if (fin) return {Kind::message, payload};
                // The start is copied because the caller may drop those bytes before the rest
                // arrives. A ping between "Hel" and "lo" is returned first, and the next call
                // gives "Hello".
                fragments_.assign(payload);
                inFragmented_ = true;
                continue;
            case opContinuation:
                if (!inFragmented_) return {Kind::invalid, {}};
                fragments_.append(payload);
                if (!fin) continue;
                inFragmented_ = false;
                return {Kind::message, fragments_};
            default: return {Kind::invalid, {}};
        }
    }
}

}  // namespace kl::load
