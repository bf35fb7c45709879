#pragma once
// A child process of a test or a bench (the service, the devhub and its clients): started with
// posix_spawn, known by its pid, its standard output and error read by background threads into
// line lists that the caller waits on. Only the process started here is ever signalled or
// reaped, by its own pid, and only while it has not been reaped.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/error.hpp"
#include "support/captured_lines.hpp"

namespace kl::harness {

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // without the program name
    // "NAME=value" entries set on top of the inherited environment (or of an empty one).
    std::vector<std::string> env;
    bool inheritEnv = true;
    std::filesystem::path cwd;  // empty: the caller's working directory
    // When set, each captured line is also appended to these files, so a failing test leaves
    // the full output behind for a reader.
    std::filesystem::path stdoutFile;
    std::filesystem::path stderrFile;
    // How long the destructor lets a child that still runs end after SIGTERM; zero kills it at once.
    std::chrono::milliseconds destroyGrace{0};
};

// Told of each child once it is started and once it is reaped, so that a program can end the
// children it still has when it is interrupted. Set once, before the first spawn.
struct ChildWatch {
    void (*started)(pid_t) = nullptr;
    void (*reaped)(pid_t) = nullptr;
};
void watchChildren(ChildWatch watch);

class ChildProcess {
public:
    static Result<std::unique_ptr<ChildProcess>> spawn(const SpawnOptions& options);

    // Stops the child if it still runs (see stop), with the options' destroyGrace.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point startedAt() const { return startedAt_; }
    const CapturedLines& out() const { return out_; }
    const CapturedLines& err() const { return err_; }

    // Shorthand for out().waitFor / err().waitFor.
    std::optional<CapturedLine> waitForStdout(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                              std::size_t from = 0) const;
    std::optional<CapturedLine> waitForStderr(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                              std::size_t from = 0) const;

    Status signal(int sig);
    // The exit status (0-255) or 128 + signal number for a child ended by a signal; nullopt
    // when it is still running at the deadline.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    bool running();
    // SIGTERM, then SIGKILL when the child has not exited within `grace` (at once for zero);
    // always reaps it, then lets the readers end once they have read what it wrote.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

private:
    ChildProcess() = default;
    bool reap(bool block);

    pid_t pid_ = -1;
    int pidFd_ = -1;
    std::optional<int> exitCode_;
    Clock::time_point startedAt_;
    std::chrono::milliseconds destroyGrace_{0};
    CapturedLines out_;
    CapturedLines err_;
    std::jthread outReader_;
    std::jthread errReader_;
};

}  // namespace kl::harness
