/*
 * Keeps the sets of live children and temporary folders, and a detached thread that sleeps until
 * an interrupt signal arrives. That thread then ends the children, removes the folders and exits
 * the process itself. The sets share one mutex with the track and untrack calls.
 */
#include "cleanup.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "support/child_process.hpp"

namespace kl::bench {

namespace {

std::mutex trackedMu;  // guards both sets
std::set<pid_t> children;
std::set<std::filesystem::path> folders;

sigset_t interruptSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

// waitpid gives 0 while the child still runs; an error means there is no such child left to wait
// for, which also counts as gone.
bool exited(pid_t pid) {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    return got == pid || got < 0;
}

// SIGTERM first so that a child can shut down cleanly; whatever still runs after a grace
// period is killed, as a wedged child must not outlive the bench.
void endChildren() {
    // The caller holds `trackedMu`, so the set cannot change during the walk.
    for (pid_t pid : children) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::set<pid_t> left = children;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(left, exited);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (pid_t pid : left) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

void waitForInterrupt() {
    const sigset_t set = interruptSignals();
    int sig = 0;
    if (sigwait(&set, &sig) != 0) return;
    // Held until the process exits, so tracking calls on other threads block from here on.
    std::lock_guard lock(trackedMu);
    std::fprintf(stderr, "e2e_bench: interrupted, stopping %zu process(es)\n", children.size());
    // Children go first, as a running one could still write into a folder being removed.
    endChildren();
    for (const auto& folder : folders) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    // Ends at once, without destructors or exit handlers, which could otherwise block on the mutex
    // held here. SIGINT (2) gives exit code 130.
    std::_Exit(128 + sig);
}

}  // namespace

void installInterruptCleanup() {
    const sigset_t set = interruptSignals();
    // Must precede the thread below, which inherits the mask: sigwait needs the signals blocked,
    // or their default action would end the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    harness::watchChildren({.started = trackChild, .reaped = untrackChild});
    std::thread(waitForInterrupt).detach();
}

void trackChild(pid_t pid) {
    std::lock_guard lock(trackedMu);
    children.insert(pid);
}

void untrackChild(pid_t pid) {
    std::lock_guard lock(trackedMu);
    children.erase(pid);
}

void trackFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(trackedMu);
    folders.insert(folder);
}

void untrackFolder(const std::filesystem::path& folder) {
    std::lock_guard lock(trackedMu);
    folders.erase(folder);
}

}  // namespace kl::bench
