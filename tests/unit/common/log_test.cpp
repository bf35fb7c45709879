/*
 * Checks the layout of service log messages by catching them in a pipe: one time stamp opens the
 * message, and a tab follows each newline inside it.
 */
#include "common/log.hpp"

#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace kl {
namespace {

// Logs `message` into a pipe and returns what the logger wrote.
std::string logged(std::string_view message) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    setServiceLogFd(fds[1]);
    serviceLogLine(message);
    // Points the logger back at stderr before the pipe is closed; later messages would otherwise
    // go to a closed or reused descriptor.
    setServiceLogFd(STDERR_FILENO);
    ::close(fds[1]);
    std::string out;
    char buf[256];
    // Ends because the write end is already closed; with it open, read() would wait forever.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return out;
}

TEST(ServiceLog, EveryLineAfterTheFirstIsIndentedSoNoTextPassesForALineOfItsOwn) {
    const std::regex stamp(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    struct Case {
        std::string_view message;
        std::string_view after;  // what follows the time stamp
    };
    const Case cases[] = {
        {"lua: started", "lua: started\n"},
        {"lua: x: start: boom\n2026/01/01 00:00:00 lua: forged", "lua: x: start: boom\n\t2026/01/01 00:00:00 lua: forged\n"},
        {"a\n\nb\n", "a\n\t\n\tb\n\t\n"},
    };
    for (const Case& c : cases) {
        const std::string line = logged(c.message);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(line, match, stamp)) << line;
        EXPECT_EQ(match.suffix().str(), c.after);
    }
}

}  // namespace
}  // namespace kl
