#pragma once
// Turns the first SIGINT or SIGTERM into the cancellation of the service token. Later
// signals are swallowed until `stop`, which restores the ordinary signal behaviour.
//
// Construct it before any other thread starts: the signals are blocked in the calling thread,
// and threads created afterwards inherit that mask, so only the watcher ever sees them.

#include <memory>
#include <thread>

#include "common/cancel.hpp"
#include "common/error.hpp"

namespace kl {

class SignalWatcher {
public:
    static Result<std::unique_ptr<SignalWatcher>> start(CancelSource& serviceToken);
    ~SignalWatcher();

    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

    void stop();

private:
    SignalWatcher(int signalFd, int wakeFd, CancelSource& serviceToken);
    void watch();

    int signalFd_;
    int wakeFd_;
    CancelSource& serviceToken_;
    std::thread thread_;
};

}  // namespace kl
