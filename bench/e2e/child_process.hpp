#pragma once
// A child process of the bench (the devhub, its load and echo clients, the service): started
// with posix_spawn, known by its pid, its standard output and error read line by line into
// lists that the bench waits on. Each line keeps the time it was read, so start-up can be
// timed from the child's own log lines. Only this child is ever signalled or reaped.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"

namespace kl::bench {

using Clock = std::chrono::steady_clock;

struct TimedLine {
    std::size_t index = 0;
    std::string text;
    Clock::time_point at;
};

using LinePredicate = std::function<bool(const std::string&)>;

// The lines of one output stream, filled by a reader thread.
class OutputLines {
public:
    void append(std::string line);
    void close();
    // The first line at index >= `from` that satisfies `pred`; nullopt at the deadline or once
    // the stream has ended without one.
    std::optional<TimedLine> waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                     std::size_t from = 0) const;
    // The last `count` lines, one per line, for error messages.
    std::string tail(std::size_t count) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<TimedLine> lines_;
    bool closed_ = false;
};

struct SpawnSpec {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    std::vector<std::string> env;   // "NAME=value", set on top of the bench's own environment
};

class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnSpec& spec);

    // Stops the child (see stop) if it still runs.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }
    const OutputLines& out() const { return out_; }
    const OutputLines& err() const { return err_; }

    // The exit status (128 + signal for a child ended by a signal); nullopt at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // SIGTERM, then SIGKILL when the child has not exited within `grace`; always reaps it.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    ChildProcess() = default;
    bool reap();

    pid_t pid_ = -1;
    std::optional<int> exitCode_;
    Clock::time_point startedAt_;
    OutputLines out_;
    OutputLines err_;
    std::jthread outReader_;
    std::jthread errReader_;
};

// True when `line` contains `part`.
LinePredicate lineContains(std::string part);

}  // namespace kl::bench
