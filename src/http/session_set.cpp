/*
 * Tracks sessions by address under one mutex, holding only weak pointers, so the set never keeps a
 * session alive. A shutdown calls beginShutdown first and then waitEmpty, since sessions could
 * otherwise still join during the wait.
 */
#include "http/session_set.hpp"

namespace kl {

bool SessionSet::add(const std::shared_ptr<HttpSession>& session) {
    std::lock_guard lock(mu_);
    if (stopping_) return false;
    sessions_.emplace(session.get(), session);
    return true;
}

void SessionSet::remove(const HttpSession* session) {
    std::lock_guard lock(mu_);
    // A session that was never added erases nothing and wakes nobody.
    if (sessions_.erase(session) != 0 && sessions_.empty()) emptied_.notify_all();
}

void SessionSet::beginShutdown() {
    std::lock_guard lock(mu_);
    stopping_ = true;
}

std::size_t SessionSet::size() const {
    std::lock_guard lock(mu_);
    return sessions_.size();
}

std::vector<std::weak_ptr<HttpSession>> SessionSet::open() const {
    std::lock_guard lock(mu_);
    std::vector<std::weak_ptr<HttpSession>> sessions;
    sessions.reserve(sessions_.size());
    for (const auto& [key, session] : sessions_) sessions.push_back(session);
    return sessions;
}

bool SessionSet::waitEmpty(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    // Returns at once when the set is already empty.
    return emptied_.wait_for(lock, limit, [this] { return sessions_.empty(); });
}

}  // namespace kl
