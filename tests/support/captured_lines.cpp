/*
 * Keeps a stream's lines under one mutex, added by a reader thread and searched by waiting
 * callers. append and close change the state under the lock and then wake every waiter, since each
 * has its own predicate.
 */
#include "support/captured_lines.hpp"

namespace kl::harness {

void CapturedLines::append(std::string line) {
    {
        std::lock_guard lock(mu_);
        // The size before the push is the new line's position, so a caller can continue a search
        // from `index + 1`.
        lines_.push_back({lines_.size(), std::move(line), Clock::now()});
    }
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
    std::vector<std::string> texts;
    texts.reserve(lines_.size());
    for (const CapturedLine& line : lines_) texts.push_back(line.text);
    return texts;
}

std::string CapturedLines::text() const { return tail(std::string::npos); }

std::string CapturedLines::tail(std::size_t count) const {
    std::lock_guard lock(mu_);
    std::string text;
    // With 5 lines and a count of 2 this starts at 3; a count above the size starts at 0.
    for (std::size_t i = lines_.size() > count ? lines_.size() - count : 0; i < lines_.size(); ++i) {
        text.append(lines_[i].text).push_back('\n');
    }
    return text;
}

std::optional<CapturedLine> CapturedLines::waitFor(const LinePredicate& pred, std::chrono::milliseconds timeout,
                                                   std::size_t from) const {
    const auto deadline = Clock::now() + timeout;
    std::unique_lock lock(mu_);
    std::size_t next = from;
    while (true) {
        for (; next < lines_.size(); ++next) {
            // The predicate runs with the mutex held, so it must not call back into this object.
            if (pred(lines_[next].text)) return lines_[next];
        }
        // Checked after the scan, so lines added before the close are still found.
        if (closed_) return std::nullopt;
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && next == lines_.size()) {
            return std::nullopt;
        }
    }
}

LinePredicate lineContains(std::string part) {
    return [part = std::move(part)](const std::string& line) { return line.find(part) != std::string::npos; };
}

}  // namespace kl::harness
