#pragma once
// The sinks of a test run: what a real run would send to the hub and write to its log is kept
// in a TestCapture instead, and its timers run on a virtual clock that the test moves on.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logic/run_sinks.hpp"
#include "logic/store/store_scratch.hpp"

namespace kl {

struct TestCapture {
    std::set<std::string> held;
    std::vector<std::string> sent;
    std::vector<std::string> log;
    std::size_t sentBytes = 0;
    std::size_t logBytes = 0;
    bool truncated = false;
    std::size_t answerBytes = 0;  // what the report holds so far, as JSON
    std::shared_ptr<const MemoryMeter> memory;
    ScratchStore store;                 // the copy of the logic's store, made at its first use
    std::filesystem::path storeSource;  // the logic's store.db

    // The virtual clock: starts at the real time of the test and moves only when told.
    MonoTime monoStart = MonoClock::now();
    std::int64_t wallStartNanos = 0;
    MonoTime now = monoStart;

    // Counts `bytes` more of the report's JSON when they fit under its bound; otherwise the
    // capture is truncated and false.
    bool take(std::size_t bytes);
};

class CaptureSinks final : public RunSinks {
public:
    explicit CaptureSinks(TestCapture& capture) : capture_(capture) {}

    std::shared_ptr<Inbox> openInbox() override { return std::make_shared<Inbox>(); }
    void subscribe(std::string_view pattern) override { capture_.held.emplace(pattern); }
    void unsubscribe(std::string_view pattern) override { capture_.held.erase(std::string(pattern)); }
    [[nodiscard]] Status publish(std::string frame, MemoryCharge charge, const std::stop_token& stop) override;
    void log(std::string_view line) override;
    void release() override {}
    std::filesystem::path storePath() override { return capture_.store.path(); }
    [[nodiscard]] Status prepareStore() override { return capture_.store.copyFrom(capture_.storeSource); }
    void attachMemory(std::shared_ptr<const MemoryMeter> meter) override { capture_.memory = std::move(meter); }
    ClockFn monoClock() override;
    std::int64_t wallNanos() override;

private:
    TestCapture& capture_;
};

}  // namespace kl
