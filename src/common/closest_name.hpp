#pragma once
// The "did you mean" of a misspelled name: which known name the writer most likely meant.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace kl {

// The edit distance between two texts, counting an inserted, removed or replaced byte, or two
// neighbouring bytes swapped, as one edit each; ASCII letters compare regardless of case.
std::size_t editDistance(std::string_view a, std::string_view b);

// The known name that `word` most likely misspells: the one at the smallest edit distance, when
// no other is as close, the distance is at most 2 or a third of the word's length (whichever is
// more), and it is less than the word's length (so a short word is never replaced whole).
// nullopt when no name is that close.
std::optional<std::string_view> closestName(std::string_view word, std::span<const std::string_view> known);

}  // namespace kl
