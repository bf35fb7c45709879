#pragma once
// A child process for end-to-end tests: started by fork/exec, known by its pid, with its
// standard output and error read by background threads into line lists that a test can wait on.
// Only the process started here is ever signalled or reaped, by its own pid.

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

namespace kl::test {

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    // "NAME=value" entries set on top of the inherited environment (or of an empty one).
    std::vector<std::string> env;
    bool inheritEnv = true;
    std::filesystem::path cwd;  // empty: the test's working directory
    // When set, each captured line is also appended to these files, so a failing test leaves
    // the full output behind for a reader.
    std::filesystem::path stdoutFile;
    std::filesystem::path stderrFile;
};

using LinePredicate = std::function<bool(const std::string&)>;

// The lines of one output stream, filled by a reader thread.
class CapturedLines {
public:
    void append(std::string line);
    void close();
    std::vector<std::string> snapshot() const;
    std::string text() const;  // every line so far, each followed by "\n"
    // The first line at index >= `from` that satisfies `pred`; nullopt at the deadline or when
    // the stream ended without one. `*index` (when given) receives the matching line's index.
    std::optional<std::string> waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                       std::size_t from = 0, std::size_t* index = nullptr) const;

private:
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);

    // Kills (SIGKILL) and reaps the child if it is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    const CapturedLines& out() const { return out_; }
    const CapturedLines& err() const { return err_; }

    // Shorthand for out().waitFor / err().waitFor.
    std::optional<std::string> waitForStdout(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) const;
    std::optional<std::string> waitForStderr(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                             std::size_t from = 0) const;

    Status signal(int sig);
    // The exit status (0-255) or 128 + signal number for a child ended by a signal; nullopt
    // when it is still running at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();

private:
    ChildProcess() = default;
    void startReaders(int outFd, int errFd, const SpawnOptions& options);
    bool reap(bool block);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    std::optional<int> exitCode_;
    CapturedLines out_;
    CapturedLines err_;
    std::jthread outReader_;
    std::jthread errReader_;
};

// True when `line` contains `part`: the common predicate.
LinePredicate lineContains(std::string part);

}  // namespace kl::test
