#pragma once
// The open connections of one admin server, for its shutdown: which sessions exist, whether new
// ones may still start, and a bounded wait for the last one to end.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace kl {

class HttpSession;

class SessionSet {
public:
    // Adds a session; false once the shutdown has begun, in which case it must not serve.
    bool add(const std::shared_ptr<HttpSession>& session);
    // Called by a session's destructor.
    void remove(const HttpSession* session);

    // True from the start of the shutdown on: no request is kept alive any more.
    bool stopping() const { return stopping_.load(); }

    // Marks the shutdown begun; no session is added after this returns.
    void beginShutdown();
    std::size_t size() const;
    // The sessions open now.
    std::vector<std::weak_ptr<HttpSession>> open() const;
    // Waits up to `limit` for the last session to end; true when none is left.
    bool waitEmpty(std::chrono::milliseconds limit);

private:
    mutable std::mutex mu_;  // guards sessions_ and the change of stopping_
    std::condition_variable emptied_;
    std::unordered_map<const HttpSession*, std::weak_ptr<HttpSession>> sessions_;
    std::atomic<bool> stopping_{false};
};

}  // namespace kl
