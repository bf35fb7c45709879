#pragma once
// Globally unique ids: 12 bytes made of the current Unix second (4 bytes, big-endian), a
// machine identifier (3 bytes), the process id (2 bytes) and a process-wide counter that
// starts at a random value (3 bytes, big-endian), written as 20 characters of lower-case
// base32 extended-hex ("0123456789abcdefghijklmnopqrstuv") without padding. Ids of one
// process differ unless 2^24 or more are made within one second, and their texts sort by the
// second in which they were made.

#include <array>
#include <cstdint>
#include <string>

namespace kl {

using UniqueIdBytes = std::array<std::uint8_t, 12>;
// The text of an id in a fixed buffer, for code that must not hold heap memory (host functions).
using UniqueIdChars = std::array<char, 20>;

// A new id; safe to call from any thread.
UniqueIdChars newUniqueIdChars();
std::string newUniqueId();

// The 20 characters of 12 id bytes: the 96 bits most significant first, five per character;
// the last character holds the final bit followed by four zero bits.
UniqueIdChars uniqueIdChars(const UniqueIdBytes& bytes);

}  // namespace kl
