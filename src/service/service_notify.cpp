/*
 * Sends state messages to systemd and runs at most one thread that pings its watchdog. ready
 * starts that thread if an interval is asked for, and stopWatchdog, also called by the destructor,
 * ends and joins it.
 */
#include "service/service_notify.hpp"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstring>

#include "common/log.hpp"

namespace kl {

namespace {

void notify(const char* state) {
    // The result is no concern of the service: a manager that cannot be told changes nothing.
    const int sent = ::sd_notify(0, state);
    if (sent < 0) serviceLog("lua: systemd: notify {}: {}", state, std::strerror(-sent));
}

}  // namespace

std::optional<std::chrono::microseconds> watchdogPingInterval() {
    std::uint64_t usec = 0;
    if (::sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return std::nullopt;
    // Pinging at half the time leaves room for a late wake-up: 30000000 gives a ping every 15
    // seconds.
    return std::chrono::microseconds(usec / 2);
}

void ServiceNotifier::ready() {
    notify("READY=1");
    const auto interval = watchdogPingInterval();
    if (!interval || watchdog_.joinable()) return;
    watchdog_ = std::jthread([every = *interval](std::stop_token stop) {
        std::mutex mu;
        std::condition_variable_any wake;
        std::unique_lock lock(mu);
        for (;;) {
            notify("WATCHDOG=1");
            // The predicate is always false, so only the timeout or a stop request ends the wait;
            // the request wakes it at once and keeps the join short.
            wake.wait_for(lock, stop, every, [] { return false; });
            if (stop.stop_requested()) return;
        }
    });
}

void ServiceNotifier::stopping() { notify("STOPPING=1"); }

void ServiceNotifier::stopWatchdog() {
    if (!watchdog_.joinable()) return;
    watchdog_.request_stop();
    watchdog_.join();
}

}  // namespace kl
