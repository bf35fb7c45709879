#pragma once
// Telling the service manager how the service is doing, when it runs under one that asks
// (NOTIFY_SOCKET set, as for a unit of Type=notify): "READY=1" once the admin API listens,
// "STOPPING=1" when the shutdown begins, and, when the unit sets WatchdogSec, "WATCHDOG=1" at
// half the interval it gives while the service serves. Without NOTIFY_SOCKET every call does
// nothing.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace kl {

class ServiceNotifier {
public:
    ServiceNotifier() = default;
    ~ServiceNotifier() { stopWatchdog(); }
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    // Sends READY=1 and starts the watchdog's pings when the manager asks for them.
    void ready();
    // Sends STOPPING=1. The watchdog keeps pinging until the process ends or stopWatchdog.
    void stopping();
    void stopWatchdog();

private:
    std::jthread watchdog_;
};

// The interval at which to ping, half the manager's WATCHDOG_USEC; none when it asks for none.
std::optional<std::chrono::microseconds> watchdogPingInterval();

}  // namespace kl
