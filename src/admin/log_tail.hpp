#pragma once
// The tail of a logic's log as GET logs returns it.

#include <string>
#include <string_view>

namespace kl {

inline constexpr int defaultTailCount = 200;
inline constexpr int maxTailCount = 5000;

// The count asked for by the `tail` query value: 200 when it is empty, not a decimal integer
// (an optional sign allowed) or below 1; 5000 when it is above 5000, however large.
int tailCount(std::string_view query);

struct LogTail {
    std::string content;
    bool truncated = false;
};

}  // namespace kl
