#include "logic/logic_log.hpp"

#include <filesystem>
#include <regex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/captured_log.hpp"
#include "support/temp_dir.hpp"

namespace kl {
namespace {

TEST(LogicLog, UtcTimestampIsRfc3339WithWholeSeconds) {
    EXPECT_EQ(utcTimestamp(1709644029), "2024-03-05T13:07:09Z");
}

TEST(LogicLog, ConcurrentLinesAreAppendedWholeWithTheirTimestamp) {
    TempDir dir;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) appendLogicLog(dir.path().string(), "alpha", "line " + std::to_string(t));
        });
    }
    for (auto& w : writers) w.join();
    appendLogicLog(dir.path().string(), "alpha", "two\nlines");

    auto content = readFile(dir.path() / "logs.txt");
    ASSERT_TRUE(content);
    const std::regex line(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ line [0-3]\n)");
    size_t count = 0;
    for (std::sregex_iterator it(content->begin(), content->end(), line), end; it != end; ++it) ++count;
    EXPECT_EQ(count, 200u);
    EXPECT_TRUE(content->ends_with(" two\nlines\n"));
    EXPECT_EQ(std::filesystem::status(dir.path() / "logs.txt").permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

TEST(LogicLog, UnwritableFolderReportsInTheServiceLog) {
    TempDir dir;
    CapturedServiceLog log;
    appendLogicLog((dir.path() / "missing").string(), "alpha", "lost");
    const std::string text = log.text();
    EXPECT_NE(text.find("lua: alpha: logs.txt: open " + (dir.path() / "missing").string() +
                                     "/logs.txt: no such file or directory"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace kl
