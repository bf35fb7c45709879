/*
 * Builds an id from the clock, a part fixed for the process and a shared counter, then spells the
 * 12 bytes in base32. The machine and pid part is worked out once, on the first id, and reused
 * from then on; time and counter are taken afresh for each id. The string form is made from the
 * fixed-buffer form, so both draw on the same counter.
 */
#include "common/unique_id.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <string_view>

namespace kl {

namespace {

constexpr std::string_view kAlphabet = "0123456789abcdefghijklmnopqrstuv";

// A stable text naming this machine: its machine id when the system has one, else its host
// name. Hashed down to three bytes below.
std::string machineText() {
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        std::ifstream file(path);
        std::string id;
        if (file && std::getline(file, id) && !id.empty()) return id;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return host;
    return {};
}

struct ProcessPart {
    std::uint32_t machine;  // low 24 bits used
    std::uint16_t pid;
};

ProcessPart processPart() {
    std::random_device random;
    const std::string machine = machineText();
    const std::uint32_t machineHash =
        machine.empty() ? random() : static_cast<std::uint32_t>(std::hash<std::string>{}(machine));
    // Both parts are cut to the bytes the id has for them: a pid of 70000 is kept as 4464, its low
    // 16 bits.
    return ProcessPart{machineHash & 0xFFFFFF, static_cast<std::uint16_t>(::getpid())};
}

std::atomic<std::uint32_t>& counter() {
    static std::atomic<std::uint32_t> value{std::random_device{}()};
    return value;
}

}  // namespace

UniqueIdChars uniqueIdChars(const UniqueIdBytes& bytes) {
    UniqueIdChars text{};
    std::uint32_t buffer = 0;  // bits not yet written, right-aligned
    int bits = 0;
    std::size_t at = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        // The first byte gives 8 bits: one character goes out and 3 bits stay. The second makes
        // 11: two go out and 1 stays. Bits already written drift off the top of the buffer, where
        // the mask ignores them.
        while (bits >= 5) {
            bits -= 5;
            text[at++] = kAlphabet[(buffer >> bits) & 0x1F];
        }
    }
    // 96 bits leave one: it leads the last character, padded with zero bits.
    text[at] = kAlphabet[(buffer << (5 - bits)) & 0x1F];
    return text;
}

UniqueIdChars newUniqueIdChars() {
    static const ProcessPart process = processPart();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const auto time = static_cast<std::uint32_t>(seconds);
    // Relaxed order is enough because threads need only distinct values, not an order between
    // other writes. The id keeps the low 24 bits, so 0xFFFFFF is followed by 0.
    const std::uint32_t count = counter().fetch_add(1, std::memory_order_relaxed);
    const UniqueIdBytes bytes{
        static_cast<std::uint8_t>(time >> 24),           static_cast<std::uint8_t>(time >> 16),
        static_cast<std::uint8_t>(time >> 8),            static_cast<std::uint8_t>(time),
        static_cast<std::uint8_t>(process.machine >> 16), static_cast<std::uint8_t>(process.machine >> 8),
        static_cast<std::uint8_t>(process.machine),       static_cast<std::uint8_t>(process.pid >> 8),
        static_cast<std::uint8_t>(process.pid),           static_cast<std::uint8_t>(count >> 16),
        static_cast<std::uint8_t>(count >> 8),            static_cast<std::uint8_t>(count),
    };
    return uniqueIdChars(bytes);
}

std::string newUniqueId() {
    const UniqueIdChars chars = newUniqueIdChars();
    return std::string(chars.data(), chars.size());
}

}  // namespace kl
