#include "admin/log_tail.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kl {
namespace {

TEST(LogTail, CountFromTheQueryValue) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 200},   {"abc", 200},  {"0", 200},    {"-3", 200},   {"+", 200},       {"-", 200},
        {"1", 1},    {"+7", 7},     {"007", 7},    {"5000", 5000}, {"5001", 5000},  {"12x", 200},
        {" 5", 200}, {"1.5", 200},  {"99999999999999999999999999", 5000},
        {"-99999999999999999999999999", 200},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(tailCount(query), expected) << '"' << query << '"';
}

struct TailCase {
    std::string text;
    int n;
    std::string content;
    bool truncated;
};

TEST(LogTail, KeepsTheLastPiecesBetweenLineFeeds) {
    const std::vector<TailCase> cases = {
        // the empty piece after the last line feed counts as one of the n
        {"a\nb\nc\n", 2, "c\n", true},
        {"a\nb\nc\n", 3, "b\nc\n", true},
        {"a\nb\nc\n", 4, "a\nb\nc\n", false},
        {"a\nb\nc\n", 200, "a\nb\nc\n", false},
        {"a\nb\nc\n", 1, "", true},
        // a last line still being written is a piece of its own
        {"a\nb\npart", 2, "b\npart", true},
        {"a\nb\npart", 3, "a\nb\npart", false},
        {"", 1, "", false},
        {"\n\n", 2, "\n", true},
    };
    for (const auto& c : cases) {
        const LogTail tail = tailLines(c.text, c.n);
        EXPECT_EQ(tail.content, c.content) << c.text << " n=" << c.n;
        EXPECT_EQ(tail.truncated, c.truncated) << c.text << " n=" << c.n;
    }
}

}  // namespace
}  // namespace kl
