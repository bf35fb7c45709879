#include "admin/log_tail.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/log_file_tail.hpp"
#include "common/files/files.hpp"
#include "support/temp_dir.hpp"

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

// The tail taken from the whole text at once: the model that reading the file backwards in
// blocks must agree with. The last n pieces begin right after the n-th line feed counted from
// the end; with fewer line feeds than that, every piece is kept.
LogTail tailLines(std::string_view text, int n) {
    int seen = 0;
    for (std::size_t i = text.size(); i-- > 0;) {
        if (text[i] != '\n') continue;
        if (++seen == n) return {std::string(text.substr(i + 1)), true};
    }
    return {std::string(text), false};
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
    TempDir dir;
    const std::string path = (dir.path() / "logs.txt").string();
    for (const auto& c : cases) {
        const LogTail model = tailLines(c.text, c.n);
        EXPECT_EQ(model.content, c.content) << c.text << " n=" << c.n;
        EXPECT_EQ(model.truncated, c.truncated) << c.text << " n=" << c.n;
        ASSERT_TRUE(writeFileAtomic(path, c.text));
        auto read = readLogTail(path, c.n);
        ASSERT_TRUE(read) << read.error().message();
        EXPECT_EQ(read->content, c.content) << c.text << " n=" << c.n;
        EXPECT_EQ(read->truncated, c.truncated) << c.text << " n=" << c.n;
    }
}

// Read from the end of the file in blocks, the tail is the same as tailLines on the whole
// text, whatever the block size and wherever the line feeds fall.
TEST(LogFileTail, MatchesTailLinesOnTheWholeTextAcrossBlockBoundaries) {
    TempDir dir;
    const std::string path = (dir.path() / "logs.txt").string();
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        std::string text(random() % 200, 'a');
        for (char& c : text) c = "ab\n"[random() % 3];
        ASSERT_TRUE(writeFileAtomic(path, text));
        for (std::size_t block : {1, 2, 3, 7, 64, 65536}) {
            for (int n : {1, 2, 3, 5, 13, 200}) {
                auto tail = readLogTail(path, n, {.capBytes = 1000, .blockBytes = block});
                ASSERT_TRUE(tail) << tail.error().message();
                const LogTail expected = tailLines(text, n);
                ASSERT_EQ(tail->content, expected.content) << '"' << text << "\" block=" << block << " n=" << n;
                ASSERT_EQ(tail->truncated, expected.truncated) << '"' << text << "\" block=" << block << " n=" << n;
            }
        }
    }
}

TEST(LogFileTail, AnAnswerPastTheCapKeepsItsLastWholeLinesAfterAMarker) {
    TempDir dir;
    const std::string path = (dir.path() / "logs.txt").string();
    const std::string marker = "… [earlier lines left out: answers are capped at ";
    struct Case {
        std::string text;
        int n;
        std::size_t cap;
        std::string content;  // after the marker line when `cut`
        bool cut;
    };
    const Case cases[] = {
        {"one\ntwo\nthree\nfour\n", 5000, 10, "four\n", true},
        {"one\ntwo\nthree\nfour\n", 5000, 13, "three\nfour\n", true},  // the cut falls on a line start
        {"one\ntwo\nthree\nfour\n", 5000, 11, "four\n", true},  // as JSON a line feed takes two bytes
        {"one\ntwo\nthree\nfour\n", 2, 10, "four\n", false},    // the lines asked for fit
        {"one\ntwo\nthree\nfour\n", 5000, 19, "two\nthree\nfour\n", true},
        {"one\ntwo\nthree\nfour\n", 5000, 23, "one\ntwo\nthree\nfour\n", false},
        {"\x01\x02\nab\n", 5000, 8, "ab\n", true},  // control bytes take six bytes each as JSON
        {"abcdefgh", 5000, 4, "efgh", true},                              // no line start to go to
        {"ab\ncd\nef", 5000, 4, "ef", true},                             // no final line feed
        {"abc\ndefghij", 5000, 4, "ghij", true},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeFileAtomic(path, c.text));
        auto tail = readLogTail(path, c.n, {.capBytes = c.cap, .blockBytes = 3});
        ASSERT_TRUE(tail) << tail.error().message();
        const std::string expected = c.cut ? marker + std::to_string(c.cap) + " bytes]\n" + c.content : c.content;
        EXPECT_EQ(tail->content, expected) << c.text << " cap=" << c.cap;
        EXPECT_EQ(tail->truncated, c.cut || c.n < 5000) << c.text << " cap=" << c.cap;
    }

    auto missing = readLogTail((dir.path() / "absent").string(), 1);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().isNotFound());
}

}  // namespace
}  // namespace kl
