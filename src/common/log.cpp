#include "common/log.hpp"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace kl {

namespace {
std::atomic<int> logFd{STDERR_FILENO};
}

void setServiceLogFd(int fd) { logFd.store(fd); }

void serviceLogLine(std::string_view message) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);

    // A message may span lines (a script error with its traceback). Every line after the first
    // is indented, so that no text from a script can pass for a line of the service's own.
    std::string line;
    line.reserve(sizeof stamp + message.size() + 1);
    line.append(stamp);
    for (const char c : message) {
        line.push_back(c);
        if (c == '\n') line.push_back('\t');
    }
    line.push_back('\n');

    const int fd = logFd.load();
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace kl
