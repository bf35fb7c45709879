// The process's figures: the parts of /proc read from sample texts, and the real files read once.

#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "metrics/process_stats.hpp"

namespace kl {
namespace {

TEST(ProcessStats, StatIsReadAfterACommandNameHoldingBlanksAndParentheses) {
    // Fields after the name: state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime(14) stime(15) cutime cstime priority nice threads itreal starttime(22)
    // vsize rss(24) ...
    const std::string text =
        "4242 (odd) name (x)) S 1 4242 4242 0 -1 4194560 100 0 0 0 250 75 0 0 20 0 3 0 123456 99999 321 "
        "18446744073709551615 1 1 0 0 0\n";
    auto stat = parseProcStat(text);
    ASSERT_TRUE(stat) << stat.error().message();
    EXPECT_EQ(stat->utimeTicks, 250u);
    EXPECT_EQ(stat->stimeTicks, 75u);
    EXPECT_EQ(stat->startTicks, 123456u);
    EXPECT_EQ(stat->rssPages, 321u);

    EXPECT_FALSE(parseProcStat("4242 (short) S 1 2 3\n"));
    EXPECT_FALSE(parseProcStat("no name here"));
}

TEST(ProcessStats, LimitsAndBootTime) {
    const std::string limits =
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max cpu time              unlimited            unlimited            seconds   \n"
        "Max open files            20000                524288               files     \n";
    auto max = parseMaxOpenFiles(limits);
    ASSERT_TRUE(max);
    EXPECT_EQ(*max, std::optional<std::uint64_t>(20000));
    auto unlimited = parseMaxOpenFiles("Max open files            unlimited            unlimited            files\n");
    ASSERT_TRUE(unlimited);
    EXPECT_FALSE(unlimited->has_value());
    EXPECT_FALSE(parseMaxOpenFiles("Max processes 10 10\n"));

    auto boot = parseBootTime("cpu  1 2 3\nintr 5\nbtime 1700000000\nprocesses 9\n");
    ASSERT_TRUE(boot);
    EXPECT_EQ(*boot, 1700000000u);
    EXPECT_FALSE(parseBootTime("cpu 1 2 3\n"));
}

TEST(ProcessStats, TheRealFilesGiveFiguresOfThisProcess) {
    auto stats = readProcessStats();
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_GT(stats->residentBytes, 0u);
    EXPECT_GE(stats->openFds, 3u);  // at least the three standard streams
    const int spare = ::dup(0);
    auto more = readProcessStats();
    ::close(spare);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->openFds, stats->openFds + 1);
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_LE(stats->startTimeSeconds, now + 1);
    EXPECT_GT(stats->startTimeSeconds, now - 3600);  // a test program is not that old
}

}  // namespace
}  // namespace kl
