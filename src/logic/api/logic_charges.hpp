#pragma once
// What the service keeps on a logic's behalf, and what the logic pays for it out of its memory
// limit (memory_meter.hpp). The figures are close upper estimates of the heap that each thing
// takes in the service's own containers; the interpreter's side (the function a handler or timer
// keeps, say) is counted by the allocator anyway.

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace kl {

// The longest pattern a script may subscribe and the longest topic it may publish on. Every held
// pattern is sent again at each re-subscription, so its length is paid on the hub link too.
inline constexpr std::size_t maxPatternBytes = 4096;

// A held pattern: the handler map's entry, the registry's entry with the logic's name, and one
// node of the topic index per segment (each a small hash map of its own). The text is kept
// three times: as the key of the handler map, of the registry and of the index.
inline std::size_t patternCharge(std::string_view pattern) {
    const std::size_t segments = static_cast<std::size_t>(std::count(pattern.begin(), pattern.end(), '.')) + 1;
    return 512 + 3 * pattern.size() + 320 * segments;
}

// One timer: its entry, its place in the heap and in the map by id.
inline constexpr std::size_t timerCharge = 256;

// A publish waiting in the outbound queue: its encoded text (by capacity) and the command around it.
inline std::size_t queuedPublishCharge(std::size_t textCapacity) { return textCapacity + 128; }

}  // namespace kl
