/*
 * Starts a program with posix_spawn, collects its output through two pipes and reader threads, and
 * follows its pid until it is reaped. reap alone records how the child ended; running, waitExit
 * and stop all go through it, and signal refuses once that record exists. The destructor ends the
 * child and joins the readers. Only the captured lines are locked, so calls that signal or reap
 * one child belong on one thread at a time.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>

extern char** environ;

namespace kl::harness {

namespace {

// Hooks shared by all children of the process and replaced without a lock, so set them before
// other threads spawn or reap. Either may be left unset.
ChildWatch watch;

// Reads `fd` until end of file, cutting it into lines. Once a stop is requested the reader
// still drains whatever is readable, then ends even if a grandchild keeps the pipe open.
void readLines(std::stop_token stop, int fd, CapturedLines& lines, std::filesystem::path teeFile) {
    std::ofstream tee;
    if (!teeFile.empty()) tee.open(teeFile, std::ios::app);
    std::string pending;
    char buffer[8192];
    while (true) {
        pollfd p{fd, POLLIN, 0};
        // The 50 ms limit is how a silent stream gets to notice a stop request.
        const int ready = ::poll(&p, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            if (stop.stop_requested()) break;
            continue;
        }
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // Zero means that every copy of the write end is closed, including those a grandchild
        // inherited.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // "ab\ncd" yields the line "ab" and leaves start at 3; the erase below then keeps "cd" for
        // the next read.
        for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
            std::string line = pending.substr(start, nl - start);
            if (tee.is_open()) tee << line << '\n' << std::flush;
            lines.append(std::move(line));
        }
        pending.erase(0, start);
    }
    // Output that ends without a newline still counts as a last line.
    if (!pending.empty()) {
        if (tee.is_open()) tee << pending << '\n';
        lines.append(std::move(pending));
    }
    ::close(fd);
    // Comes after the last append, so a waiter sees every line before it learns that the stream
    // ended.
    lines.close();
}

std::vector<std::string> buildEnvironment(const SpawnOptions& options) {
    std::map<std::string, std::string> vars;
    auto put = [&vars](const std::string& entry) {
        const std::size_t eq = entry.find('=');
        if (eq == std::string::npos) return;
        // Keyed by name, so a later entry wins: an inherited "A=1" and an "A=2" from the options
        // leave only "A=2".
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

std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    // These point into the strings themselves, so `texts` must stay alive and unchanged while they
    // are used.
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
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", "", errno));
    return Pipe{fds[0], fds[1]};
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A caller may block the interrupt signals in its own threads (a bench lets one thread take
// them); the child must get them, and their default actions, back.
void resetSignals(posix_spawnattr_t& attr) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Exec resets handlers but keeps ignored signals ignored, so these are put back to default
    // explicitly.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// Starts the program with standard input from /dev/null and its output into the pipes' write ends.
Result<pid_t> spawnWithPipes(const SpawnOptions& options, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lose the close-on-exec flag, so they stay open in the program while
    // the originals close.
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    resetSignals(attr);

    std::vector<std::string> argTexts{options.program.string()};
    argTexts.insert(argTexts.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envTexts = buildEnvironment(options);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, options.program.c_str(), &actions, &attr, pointers(argTexts).data(),
                                 pointers(envTexts).data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number itself, so `rc` is used and not errno.
    if (rc != 0) return fail(Error::fromErrno("spawn", options.program.string(), rc));
    return pid;
}

}  // namespace

void watchChildren(ChildWatch w) { watch = w; }

Result<std::unique_ptr<ChildProcess>> ChildProcess::spawn(const SpawnOptions& options) {
    auto out = makePipe();
    if (!out) return fail(out.error());
    auto err = makePipe();
    if (!err) {
        closeFd(out->read);
        closeFd(out->write);
        return fail(err.error());
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->destroyGrace_ = options.destroyGrace;
    child->startedAt_ = Clock::now();
    auto pid = spawnWithPipes(options, out->write, err->write);
    // The parent must drop its write ends, or the readers would never see end of file.
    closeFd(out->write);
    closeFd(err->write);
    if (!pid) {
        closeFd(out->read);
        closeFd(err->read);
        return fail(pid.error());
    }
    child->pid_ = *pid;
    if (watch.started) watch.started(child->pid_);
    // Opened before the child can be reaped, so the pid is still its own. A failure leaves a
    // negative value, and waitExit then sleeps between checks.
    child->pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, child->pid_, 0));
    // From here each reader owns its read end and closes it.
    child->outReader_ = std::jthread(readLines, out->read, std::ref(child->out_), options.stdoutFile);
    child->errReader_ = std::jthread(readLines, err->read, std::ref(child->err_), options.stderrFile);
    return child;
}

ChildProcess::~ChildProcess() {
    stop(destroyGrace_);
    if (pidFd_ >= 0) ::close(pidFd_);
}

std::optional<CapturedLine> ChildProcess::waitForStdout(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                        std::size_t from) const {
    return out_.waitFor(pred, timeout, from);
}

std::optional<CapturedLine> ChildProcess::waitForStderr(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                        std::size_t from) const {
    return err_.waitFor(pred, timeout, from);
}

Status ChildProcess::signal(int sig) {
    // An exited child that is not reaped yet still holds its pid, so it can take the signal.
    if (exitCode_) return fail("signal: process has already exited");
    if (::kill(pid_, sig) != 0) return fail(Error::fromErrno("kill", std::to_string(pid_), errno));
    return {};
}

// True once the child is gone; its pid may then belong to another process and is never signalled again.
bool ChildProcess::reap(bool block) {
    if (exitCode_) return true;
    // kill and waitpid take 0 or a negative pid to mean groups of processes, so an object without
    // a child counts as gone.
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    if (r == pid_) {
        // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        exitCode_ = -1;  // already reaped elsewhere: it is gone either way
    }
    if (watch.reaped) watch.reaped(pid_);
    return true;
}

bool ChildProcess::running() { return !reap(false); }

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Reaping comes before the deadline check, so a zero timeout still reports a child that has
    // ended.
    while (!reap(false)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (pidFd_ >= 0) {
            // The descriptor turns readable when the child exits. The wait is cut to 1000 ms,
            // which also keeps the value within int.
            pollfd p{pidFd_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
    return exitCode_;
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!reap(false)) {
        // Without a grace period the child gets SIGKILL at once; otherwise SIGTERM comes first and
        // SIGKILL only if it outlasts the grace.
        if (grace.count() > 0) {
            ::kill(pid_, SIGTERM);
            waitExit(grace);
        }
        if (!reap(false)) {
            ::kill(pid_, SIGKILL);
            reap(true);
        }
    }
    // Both readers are asked before either is joined, so they finish side by side even when a
    // grandchild holds the pipes open.
    outReader_.request_stop();
    errReader_.request_stop();
    if (outReader_.joinable()) outReader_.join();
    if (errReader_.joinable()) errReader_.join();
}

}  // namespace kl::harness
