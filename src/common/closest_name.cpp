/*
 * Finds the closest known name by edit distance. closestName measures the word against each
 * candidate with editDistance, remembers whether the best is shared, and applies the limits at the
 * end.
 */
#include "common/closest_name.hpp"

#include <algorithm>
#include <vector>

namespace kl {

namespace {

char foldCase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The optimal string alignment distance, over three rows of the usual table.
std::size_t editDistance(std::string_view a, std::string_view b) {
    // While row i is filled, previous holds row i-1 and before row i-2, which only the swap case
    // reads.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const bool same = foldCase(a[i - 1]) == foldCase(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (same ? 0 : 1)});
            // Two crossed neighbours cost one edit on top of the row two back: "ab" to "ba" gives
            // before[0] + 1 = 1, where replacing both would cost 2.
            const bool swapped =
                i > 1 && j > 1 && foldCase(a[i - 1]) == foldCase(b[j - 2]) && foldCase(a[i - 2]) == foldCase(b[j - 1]);
            if (swapped) current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows, so the row just finished ends up in previous; the oldest becomes
        // scratch space.
        std::swap(before, previous);
        std::swap(previous, current);
    }
    return previous[b.size()];
}

std::optional<std::string_view> closestName(std::string_view word, std::span<const std::string_view> known) {
    std::optional<std::string_view> best;
    std::size_t bestDistance = 0;
    bool tied = false;
    for (std::string_view name : known) {
        const std::size_t distance = editDistance(word, name);
        if (!best || distance < bestDistance) {
            best = name;
            bestDistance = distance;
            // A strictly closer name cancels a tie among farther ones.
            tied = false;
        } else if (distance == bestDistance) {
            tied = true;
        }
    }
    // A word of 4 bytes allows 2 edits, one of 12 allows 4. An empty word matches nothing, as no
    // distance is below 0.
    const std::size_t allowed = std::max<std::size_t>(2, word.size() / 3);
    if (!best || tied || bestDistance > allowed || bestDistance >= word.size()) return std::nullopt;
    return best;
}

}  // namespace kl
