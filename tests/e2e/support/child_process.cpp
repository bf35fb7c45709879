/*
 * Starts a program as a child process, collects its stdout and stderr line by line, and lets
 * callers wait for a line, send a signal or wait for the exit. After the fork, one reader thread
 * per stream turns pipe bytes into lines in a CapturedLines, whose mutex and condition variable
 * are what readers and waiting callers share. A third pipe tells the parent whether the exec
 * worked, so a failed one comes back from spawn as an error. The exit status is collected once and
 * remembered, and later calls answer from that.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

extern char** environ;

namespace kl::test {

using Clock = std::chrono::steady_clock;

void CapturedLines::append(std::string line) {
    {
        std::lock_guard lock(mu_);
        lines_.push_back(std::move(line));
    }
    // Wakes every waiter, since each may be looking for a different line.
    changed_.notify_all();
}

void CapturedLines::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    changed_.notify_all();
}

std::vector<std::string> CapturedLines::snapshot() const {
    std::lock_guard lock(mu_);
    return lines_;
}

std::string CapturedLines::text() const {
    std::string all;
    for (const std::string& line : snapshot()) all.append(line).push_back('\n');
    return all;
}

// Scans from line `from` and resumes where it left off after each wake, so no line is tested
// twice. `index` is written only on a match. The predicate runs with the mutex held, so it must
// not call back into the same object.
std::optional<std::string> CapturedLines::waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                  std::size_t from, std::size_t* index) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mu_);
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next) {
            if (pred(lines_[next])) {
                if (index) *index = next;
                return lines_[next];
            }
        }
        // Checked only after the stored lines are scanned, so a match in the last output is still
        // found once the stream has ended.
        if (closed_) return std::nullopt;
        // A timeout ends the wait only if no line arrived meanwhile; otherwise the new lines get
        // one more scan.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) {
            return std::nullopt;
        }
    }
}

namespace {

// Reads `fd` until end of file, cutting it into lines. Once a stop is requested the reader
// still drains whatever is readable, then ends even if a grandchild keeps the pipe open.
void readLines(std::stop_token stop, int fd, CapturedLines& lines, std::filesystem::path teeFile) {
    std::ofstream tee;
    if (!teeFile.empty()) tee.open(teeFile, std::ios::app);
    std::string pending;
    char buffer[4096];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            // The stop is looked at only after 50 ms without data, so output already in the pipe
            // is read first.
            if (stop.stop_requested()) break;
            continue;
        }
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Cuts off the complete lines and keeps the rest for the next read: "ab\ncd" appends "ab"
        // and leaves "cd" pending.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            // Written and flushed before the append, so a caller woken by a line already finds it
            // in the file.
            if (tee.is_open()) tee << line << '\n' << std::flush;
            lines.append(std::move(line));
        }
        pending.erase(0, start);
    }
    // Output that ends without a newline still counts as a line, and is added before the close.
    if (!pending.empty()) {
        if (tee.is_open()) tee << pending << '\n';
        lines.append(std::move(pending));
    }
    ::close(fd);
    lines.close();
}

// Keyed by name with the options applied last, so an inherited "A=1" and an option "A=2" give just
// "A=2". Entries without "=" are dropped.
std::vector<std::string> buildEnvironment(const SpawnOptions& options) {
    std::map<std::string, std::string> vars;
    auto put = [&vars](const std::string& entry) {
        std::size_t eq = entry.find('=');
        if (eq == std::string::npos) return;
        vars[entry.substr(0, eq)] = entry;
    };
    if (options.inheritEnv) {
        for (char** e = environ; e && *e; ++e) put(*e);
    }
    for (const std::string& entry : options.env) put(entry);
    std::vector<std::string> out;
    for (auto& [name, entry] : vars) out.push_back(entry);
    return out;
}

// The pointers refer into `texts`, which must stay alive and unchanged while they are used. The
// closing null is the end mark execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Result<Pipe> makePipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the executed program; the copies dup2 makes on
    // 0, 1 and 2 do not carry the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", "", errno));
    return Pipe{fds[0], fds[1]};
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs in the child between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void execChild(const Pipe& out, const Pipe& err, const Pipe& report, int devNull, const char* cwd,
                            char* const* argv, char* const* envp) {
    int code = 0;
    if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(out.write, STDOUT_FILENO) < 0 ||
        ::dup2(err.write, STDERR_FILENO) < 0) {
        code = errno;
    } else if (cwd && ::chdir(cwd) != 0) {
        code = errno;
    } else {
        ::execve(argv[0], argv, envp);
        code = errno;
    }
    [[maybe_unused]] ssize_t ignored = ::write(report.write, &code, sizeof code);
    ::_exit(127);
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
    // All strings and pointer arrays are built before the fork, because allocating in the child
    // could block on a lock another thread held at that moment.
    std::vector<std::string> argTexts{options.program.string()};
    argTexts.insert(argTexts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envTexts = buildEnvironment(options);
    std::vector<char*> argv = pointers(argTexts);
    std::vector<char*> envp = pointers(envTexts);
    const std::string cwd = options.cwd.string();

    auto out = makePipe();
    if (!out) return fail(out.error());
    auto err = makePipe();
    if (!err) return fail(err.error());
    auto report = makePipe();
    if (!report) return fail(report.error());
    int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    pid_t pid = ::fork();
    if (pid == 0) {
        execChild(*out, *err, *report, devNull, cwd.empty() ? nullptr : cwd.c_str(), argv.data(), envp.data());
    }
    // Saved first, as the closes below may overwrite errno.
    const int forkErrno = errno;
    // While the parent held a write end, the readers would never see end of file and the read of
    // the report pipe would block after a successful exec.
    closeFd(out->write);
    closeFd(err->write);
    closeFd(report->write);
    closeFd(devNull);
    if (pid < 0) {
        closeFd(out->read);
        closeFd(err->read);
        closeFd(report->read);
        return fail(Error::fromErrno("fork", options.program.string(), forkErrno));
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->pid_ = pid;
    // Becomes readable when the child exits; if it is -1, waitExit falls back to short sleeps.
    child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    child->startReaders(out->read, err->read, options);

    // The report pipe closes on a successful exec; otherwise it carries the child's errno.
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report->read, &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    closeFd(report->read);
    if (n == sizeof code) {
        // Reaps the child, which exits right after reporting.
        child->waitExit(std::chrono::seconds(5));
        return fail(Error::fromErrno("exec", options.program.string(), code));
    }
    return child;
}

void ChildProcess::startReaders(int outFd, int errFd, const SpawnOptions& options) {
    outReader_ = std::jthread(readLines, outFd, std::ref(out_), options.stdoutFile);
    errReader_ = std::jthread(readLines, errFd, std::ref(err_), options.stderrFile);
}

// Kills and reaps a child that still runs, then asks both readers to stop before either is joined.
ChildProcess::~ChildProcess() {
    if (!reap(false)) {
        ::kill(pid_, SIGKILL);
        reap(true);
    }
    if (pidFd_ >= 0) ::close(pidFd_);
    outReader_.request_stop();
    errReader_.request_stop();
}

std::optional<std::string> ChildProcess::waitForStdout(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                       std::size_t from) const {
    return out_.waitFor(pred, timeout, from);
}

std::optional<std::string> ChildProcess::waitForStderr(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                       std::size_t from) const {
    return err_.waitFor(pred, timeout, from);
}

Status ChildProcess::signal(int sig) {
    // Once reaped, the pid may belong to another process.
    if (exitCode_) return fail("signal: process has already exited");
    if (::kill(pid_, sig) != 0) return fail(Error::fromErrno("kill", std::to_string(pid_), errno));
    return {};
}

// Returns whether the exit status is known. waitpid yields it only once, so it is kept in
// `exitCode_`.
bool ChildProcess::reap(bool block) {
    if (exitCode_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return false;
    // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool ChildProcess::running() { return !reap(false); }

// Returns nullopt at the deadline and leaves the child running; a zero timeout checks once.
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidFd_ >= 0) {
            pollfd p{pidFd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    return exitCode_;
}

LinePredicate lineContains(std::string part) {
    return [part = std::move(part)](const std::string& line) { return line.find(part) != std::string::npos; };
}

}  // namespace kl::test
