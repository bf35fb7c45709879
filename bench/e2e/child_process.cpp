/*
 * Starts a child with its output and error on pipes, and gives each pipe a reader thread that cuts
 * it into timed lines. Waiters block on those lists until a line matches, the stream ends or time
 * runs out. The exit status is collected once, by polling, and the pid is tracked for interrupt
 * cleanup from the spawn until then. Stopping ends the process first and joins the readers after,
 * because they finish only at end of file.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "cleanup.hpp"

extern char** environ;

namespace kl::bench {

void OutputLines::append(std::string line) {
    {
        // The lock ends before the notify, so a woken waiter does not run straight into a held
        // mutex. The index is the list size before the push, which makes it the line's own
        // position.
        std::lock_guard lock(mu_);
        lines_.push_back({lines_.size(), std::move(line), Clock::now()});
    }
    changed_.notify_all();
}

void OutputLines::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::optional<TimedLine> OutputLines::waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                              std::size_t from) const {
    // One deadline for the whole call: lines that arrive without matching do not extend it.
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mu_);
    // `next` survives the waits, so each line is tested once. The predicate runs with the mutex
    // held and must not call back into this object.
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next) {
            if (pred(lines_[next].text)) return lines_[next];
        }
        // Checked only after the scan, so a match among the last lines before the stream closed is
        // still found.
        if (closed_) return std::nullopt;
        // A timeout ends the search only if nothing new was added; lines that came in just as time
        // ran out get one more scan.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) {
            return std::nullopt;
        }
    }
}

std::string OutputLines::tail(std::size_t count) const {
    std::lock_guard lock(mu_);
    std::string text;
    // With 12 lines and a count of 5 this starts at index 7; a shorter list starts at 0, which
    // keeps the unsigned subtraction from wrapping.
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i) {
        text.append(lines_[i].text).push_back('\n');
    }
    return text;
}

namespace {

// Reads until end of file, cutting the stream into lines.
void readLines(int fd, OutputLines& lines) {
    std::string pending;
    char buffer[8192];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal handler may interrupt the read; that is no end of stream.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // A read can stop in mid-line: "ab\ncd" appends "ab", and "cd" stays in `pending` until
        // its newline arrives.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            lines.append(pending.substr(start, nl - start));
        }
        pending.erase(0, start);
    }
    // A last line without a newline still counts, and must be appended before close() tells
    // waiters that nothing more will come.
    if (!pending.empty()) lines.append(std::move(pending));
    ::close(fd);
    lines.close();
}

// The bench's environment with the spec's entries set on top.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
    // Keyed by name so that a later entry replaces an earlier one: the bench's environment goes in
    // first, the extras second.
    std::map<std::string, std::string> byName;
    auto add = [&byName](std::string entry) {
        const std::size_t eq = entry.find('=');
        byName[entry.substr(0, eq)] = std::move(entry);
    };
    for (char** e = environ; *e != nullptr; ++e) add(*e);
    for (const std::string& entry : extra) add(entry);
    std::vector<std::string> env;
    for (auto& [name, entry] : byName) env.push_back(std::move(entry));
    return env;
}

// The result points into `texts`, which must stay alive and unchanged while it is used. The
// closing null is what ends an argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// The bench blocks the interrupt signals in its own threads (its cleanup thread takes them);
// a child must get them, and their default actions, back.
Status spawnWithPipes(const SpawnSpec& spec, int outFd, int errFd, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input reads as empty, so the child cannot take the bench's terminal input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The duplicates at 1 and 2 lose the close-on-exec flag, while the original pipe descriptors
    // keep it and vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // The mask and the default actions set above take effect only with these flags.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argTexts{spec.program.string()};
    argTexts.insert(argTexts.end(), spec.args.begin(), spec.args.end());
    std::vector<std::string> envTexts = childEnvironment(spec.env);
    // The temporary pointer arrays live until the call returns. The error comes back as the return
    // value, not through errno.
    const int rc = posix_spawn(&pid, spec.program.c_str(), &actions, &attr, pointers(argTexts).data(),
                               pointers(envTexts).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return failf("spawn {}: {}", spec.program.string(), std::strerror(rc));
    return {};
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnSpec& spec) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return failf("pipe: {}", std::strerror(errno));
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return failf("pipe: {}", std::strerror(errno));
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    // Taken before the spawn, so that start-up measured from it includes creating the process.
    child->startedAt_ = Clock::now();
    // The parent closes its write ends right after this call, whatever the outcome; if it kept
    // them, the readers would never see end of file.
    Status spawned = spawnWithPipes(spec, outPipe[1], errPipe[1], child->pid_);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (!spawned) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return std::unexpected(spawned.error());
    }
    trackChild(child->pid_);
    // The threads hold raw pointers into the child object, which stays put on the heap and joins
    // them in stop() before it goes away.
    child->outReader_ = std::jthread([fd = outPipe[0], lines = &child->out_] { readLines(fd, *lines); });
    child->errReader_ = std::jthread([fd = errPipe[0], lines = &child->err_] { readLines(fd, *lines); });
    return child;
}

ChildProcess::~ChildProcess() { stop(); }

bool ChildProcess::reap() {
    // Once reaped, the pid may belong to another process, so it is not waited for again.
    if (exitCode_) return true;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0) return false;
    if (got < 0) {
        exitCode_ = -1;  // already reaped elsewhere: it is gone either way
    } else {
        // A child ended by SIGKILL (9) gives 137, as in a shell.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    untrackChild(pid_);
    return true;
}

// Polls every 5 ms. The first check comes before the deadline test, so even a zero timeout notices
// a child that has already exited.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitCode_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    // `pid_` starts at -1, and kill() with -1 would signal every process it is allowed to reach. A
    // second stop() finds the exit code set and the threads joined, and does nothing.
    if (pid_ > 0 && !reap()) {
        ::kill(pid_, SIGTERM);
        if (!waitExit(grace)) {
            ::kill(pid_, SIGKILL);
            waitExit(std::chrono::seconds(30));
        }
    }
    // The readers end at end of file, once the child and anything that inherited its pipes is gone.
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

LinePredicate lineContains(std::string part) {
    return [part = std::move(part)](const std::string& line) { return line.find(part) != std::string::npos; };
}

}  // namespace kl::bench
