#pragma once
// The lines of one output stream of a child process, filled by a reader thread while callers
// wait on them. Each line keeps the time it was read, so that a caller can time the child
// from its own log lines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kl::harness {

using Clock = std::chrono::steady_clock;

struct CapturedLine {
    std::size_t index = 0;
    std::string text;
    Clock::time_point at;
};

using LinePredicate = std::function<bool(const std::string&)>;

class CapturedLines {
public:
    void append(std::string line);
    // The stream has ended: waiters stop waiting for lines that cannot come.
    void close();

    std::vector<std::string> snapshot() const;
    std::string text() const;  // every line so far, each followed by "\n"
    // The last `count` lines, each followed by "\n", for error messages.
    std::string tail(std::size_t count) const;
    // The first line at index >= `from` that satisfies `pred`; nullopt at the deadline or once
    // the stream has ended without one.
    std::optional<CapturedLine> waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                        std::size_t from = 0) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<CapturedLine> lines_;
    bool closed_ = false;
};

// True when `line` contains `part`: the common predicate.
LinePredicate lineContains(std::string part);

}  // namespace kl::harness
