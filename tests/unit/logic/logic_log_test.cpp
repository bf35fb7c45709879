#include "logic/logic_log.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/files/files.hpp"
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
            for (int i = 0; i < 50; ++i) {
                EXPECT_TRUE(appendLogicLog(dir.path().string(), "alpha", "line " + std::to_string(t)));
            }
        });
    }
    for (auto& w : writers) w.join();
    ASSERT_TRUE(appendLogicLog(dir.path().string(), "alpha", "two\nlines"));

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

TEST(LogicLog, ALineLongerThan64KiBIsCutAtACharacterBoundaryWithAMarker) {
    const std::string stamp = "2024-03-05T13:07:09Z ";
    const std::string full(65536, 'a');
    struct Case {
        std::string line;
        std::string written;
    };
    const Case cases[] = {
        {full, full},
        {full + "b", full + " … [line cut: 1 bytes]"},
        // "é" would straddle the cut: it goes whole, with what follows.
        {std::string(65535, 'a') + "é" + "tail", std::string(65535, 'a') + " … [line cut: 6 bytes]"},
        {full + "\n" + full, full + " … [line cut: 65537 bytes]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(logRecord(1709644029, c.line), stamp + c.written + "\n") << c.line.size();
    }
}

// Lines "<writer> <n>" of one file, in file order; a line that is not of that form fails the test.
std::vector<std::pair<int, int>> numberedLines(const std::filesystem::path& path) {
    std::vector<std::pair<int, int>> lines;
    auto content = readFile(path);
    if (!content) return lines;
    const std::regex line(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ w(\d) (\d+) x+$)");
    std::size_t start = 0;
    while (start < content->size()) {
        const std::size_t end = content->find('\n', start);
        EXPECT_NE(end, std::string::npos) << "the file ends inside a line";
        if (end == std::string::npos) break;
        const std::string text = content->substr(start, end - start);
        std::smatch match;
        EXPECT_TRUE(std::regex_match(text, match, line)) << text;
        if (!match.empty()) lines.emplace_back(std::stoi(match[1]), std::stoi(match[2]));
        start = end + 1;
    }
    return lines;
}

TEST(LogicLog, RotationKeepsBothFilesUnderTheLimitWithConcurrentWriters) {
    TempDir dir;
    const std::string folder = dir.path().string();
    const auto current = dir.path() / "logs.txt";
    const auto earlier = dir.path() / "logs.txt.1";
    constexpr std::size_t limit = 16 * 1024;
    constexpr int writers = 4;
    constexpr int linesEach = 1500;

    std::atomic<bool> writing = true;
    std::atomic<std::uintmax_t> largest = 0;
    std::thread watcher([&] {
        while (writing) {
            for (const auto& path : {current, earlier}) {
                std::error_code ec;
                const std::uintmax_t size = std::filesystem::file_size(path, ec);
                if (!ec && size > largest) largest = size;
            }
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < linesEach; ++i) {
                EXPECT_TRUE(appendLogicLog(folder, "alpha", fmt::format("w{} {} {}", w, i, std::string(40 + i % 60, 'x')),
                                           limit));
            }
        });
    }
    for (auto& t : threads) t.join();
    writing = false;
    watcher.join();
    EXPECT_LE(largest.load(), limit);

    // The earlier file holds what came right before the current one: for each writer, the two
    // together are an unbroken run of its last lines (a writer that ended early may have none left).
    std::vector<std::pair<int, int>> lines = numberedLines(earlier);
    const std::vector<std::pair<int, int>> later = numberedLines(current);
    ASSERT_FALSE(lines.empty());
    lines.insert(lines.end(), later.begin(), later.end());
    for (int w = 0; w < writers; ++w) {
        std::vector<int> numbers;
        for (const auto& [writer, n] : lines) {
            if (writer == w) numbers.push_back(n);
        }
        if (numbers.empty()) continue;
        EXPECT_EQ(numbers.back(), linesEach - 1) << w;
        for (std::size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << w;
    }
}

TEST(LogicLog, AnUnwritableFolderGivesTheErrorNamingTheFile) {
    TempDir dir;
    Status appended = appendLogicLog((dir.path() / "missing").string(), "alpha", "lost");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message(),
              "open " + (dir.path() / "missing").string() + "/logs.txt: no such file or directory");
}

// Lost lines are said in the service log at most once per ten seconds, with their count: the
// first loss at once, the later ones with the first line written or lost once the gap has passed.
TEST(LogicLog, LostLinesAreReportedAtMostOncePerGapWithTheirCount) {
    using namespace std::chrono_literals;
    const Status lost = fail("write /x/logs.txt: no space left on device");
    const Status written;
    struct Step {
        std::chrono::milliseconds at;
        const Status& outcome;
        const char* reported;  // the count in the line it gives, or nullptr for none
    };
    const Step steps[] = {
        {0ms, written, nullptr},  {100ms, lost, "1"},     {200ms, lost, nullptr},   {9'000ms, lost, nullptr},
        {9'500ms, written, nullptr}, {10'100ms, written, "2"}, {10'200ms, written, nullptr},
        {12'000ms, lost, nullptr}, {30'000ms, lost, "2"},  {50'000ms, written, nullptr},
    };
    CapturedServiceLog log;
    LostLogLines lostLines;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    std::string expected;
    for (const Step& step : steps) {
        lostLines.account("alpha", step.outcome, start + step.at);
        if (step.reported) {
            expected += fmt::format("lua: alpha: logs.txt: write /x/logs.txt: no space left on device — {} line(s) lost\n",
                                    step.reported);
        }
    }
    std::string text = log.text();
    // Only the messages: each line begins with the local date and time.
    text = std::regex_replace(text, std::regex(R"((^|\n)\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )"), "$1");
    EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace kl
