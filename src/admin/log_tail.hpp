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

// The last `n` (at least 1) of the pieces that splitting `text` at every line feed gives. A
// text ending with a line feed has an empty last piece, which counts as one of the `n`.
// `truncated` is true when pieces were left out.
LogTail tailLines(std::string_view text, int n);

}  // namespace kl
