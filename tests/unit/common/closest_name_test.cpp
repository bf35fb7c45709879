#include "common/closest_name.hpp"

#include <array>
#include <string>

#include <gtest/gtest.h>

namespace kl {
namespace {

constexpr std::array<std::string_view, 9> settings = {
    "korvelund_ws_url",      "name",
    "reconnect_base_ms",     "reconnect_max_ms",
    "hook_timeout_ms",       "logic_memory_limit_mb",
    "admin_body_timeout_ms", "admin_idle_timeout_ms",
    "admin_header_timeout_ms",
};

TEST(ClosestName, SuggestsOnlyAClearlyNearestName) {
    struct Case {
        std::string word;
        std::string meant;  // empty: no suggestion
    };
    const Case cases[] = {
        {"hook_timout_ms", "hook_timeout_ms"},          // a letter left out
        {"hook_timeuot_ms", "hook_timeout_ms"},         // two letters swapped
        {"HOOK_TIMEOUT_MS", "hook_timeout_ms"},         // letter case
        {"nmae", "name"},
        {"korvelund_url", "korvelund_ws_url"},          // three edits, within a third of the length
        {"logic_memory_limit", "logic_memory_limit_mb"},
        {"admin_timeout_ms", ""},                       // as near to two settings
        {"port", ""},                                   // near to none
        {"nm", ""},                                     // as many edits as letters
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        const auto meant = closestName(c.word, settings);
        EXPECT_EQ(meant ? std::string(*meant) : std::string(), c.meant);
    }
}

TEST(ClosestName, EditDistanceCountsEachEditOnce) {
    EXPECT_EQ(editDistance("", "abc"), 3u);
    EXPECT_EQ(editDistance("kitten", "sitting"), 3u);
    EXPECT_EQ(editDistance("ab", "ba"), 1u);
    EXPECT_EQ(editDistance("Name", "nAME"), 0u);
}

}  // namespace
}  // namespace kl
