/*
 * Blocks SIGINT and SIGTERM and has a thread read them from a signalfd and cancel the service
 * token. The thread polls a second descriptor, an eventfd, which stop writes to in order to end
 * it. Shutdown depends on its order: wake, join, close, drain, unblock.
 */
#include "service/signals.hpp"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kl {

namespace {

sigset_t shutdownSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::start(CancelSource& serviceToken) {
    sigset_t set = shutdownSignals();
    // Blocking comes first, as an unblocked signal would take its default action instead of
    // waiting for the signalfd. The call returns its error number and does not set errno.
    if (int err = pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
        return fail(Error::fromErrno("block", "signals", err));
    }
    int signalFd = ::signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) return fail(Error::fromErrno("signalfd", "SIGINT SIGTERM", errno));
    int wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (wakeFd < 0) {
        // close may overwrite errno, so it is saved first.
        int err = errno;
        ::close(signalFd);
        return fail(Error::fromErrno("eventfd", "signal watcher", err));
    }
    return std::unique_ptr<SignalWatcher>(new SignalWatcher(signalFd, wakeFd, serviceToken));
}

// thread_ is the last member, so the descriptors and the token reference are set before watch
// runs.
SignalWatcher::SignalWatcher(int signalFd, int wakeFd, CancelSource& serviceToken)
    : signalFd_(signalFd), wakeFd_(wakeFd), serviceToken_(serviceToken), thread_([this] { watch(); }) {}

SignalWatcher::~SignalWatcher() { stop(); }

void SignalWatcher::watch() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    for (;;) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping is tested first and wins over a signal that arrives together with it; stop
        // drains that signal.
        if (fds[1].revents != 0) return;
        if (fds[0].revents != 0) {
            signalfd_siginfo info;
            // The read also consumes the signal; left pending, it would make poll return at once,
            // over and over.
            if (::read(signalFd_, &info, sizeof info) == sizeof info) serviceToken_.cancel();
        }
    }
}

void SignalWatcher::stop() {
    // A second call, such as the destructor's after an explicit stop, ends here and does not close
    // the descriptors twice.
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
    ::close(signalFd_);
    ::close(wakeFd_);
    // Swallow signals that arrived after the watcher's last read, so that unblocking does
    // not deliver one with its default action and turn an orderly exit into a kill.
    sigset_t set = shutdownSignals();
    // With a zero timeout the call fails as soon as nothing is pending, which ends the loop.
    const timespec noWait{};
    while (::sigtimedwait(&set, nullptr, &noWait) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace kl
