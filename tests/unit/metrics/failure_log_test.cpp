// A logic's last failures: newest first, at most twenty, long texts cut on a character boundary.

#include <regex>

#include <gtest/gtest.h>

#include "metrics/failure_log.hpp"

namespace kl {
namespace {

TEST(FailureLog, KeepsTheLastTwentyNewestFirstWithTheirTime) {
    FailureLog log;
    for (int i = 0; i < 25; ++i) log.add(i % 2 == 0 ? "handler" : "timer", i % 2 == 0 ? "a.b" : "", std::to_string(i));
    const auto failures = log.newestFirst();
    ASSERT_EQ(failures.size(), FailureLog::capacity);
    EXPECT_EQ(failures.front().error, "24");
    EXPECT_EQ(failures.front().kind, "handler");
    EXPECT_EQ(failures.front().topic, "a.b");
    EXPECT_EQ(failures[1].error, "23");
    EXPECT_EQ(failures.back().error, "5");
    EXPECT_TRUE(std::regex_match(failures.front().ts, std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")))
        << failures.front().ts;
}

TEST(FailureLog, AnErrorTooLongIsCutWithoutSplittingACharacter) {
    FailureLog log;
    // "é" is two bytes; an odd prefix puts a character across the cut.
    std::string error = "x";
    while (error.size() < FailureLog::maxErrorBytes + 100) error += "é";
    log.add("timer", "", error);
    const std::string kept = log.newestFirst().front().error;
    const std::string mark = " … (cut)";
    ASSERT_TRUE(kept.ends_with(mark));
    const std::string body = kept.substr(0, kept.size() - mark.size());
    EXPECT_LE(body.size(), FailureLog::maxErrorBytes);
    EXPECT_EQ(body, error.substr(0, body.size()));
    EXPECT_EQ(body.size() % 2, 1u) << "the cut fell inside a character";
}

}  // namespace
}  // namespace kl
