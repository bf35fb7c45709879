/*
 * Folds a burst of errors into single log lines: note counts each one, keeps its text and hands
 * over to flush, which alone decides whether the window has passed and takes the line.
 */
#include "hub/invalid_messages.hpp"

#include <fmt/format.h>

namespace kl {

std::optional<std::string> InvalidMessageReport::note(std::string_view error, Clock::time_point now) {
    ++pending_;
    lastError_ = error;
    return flush(now);
}

std::optional<std::string> InvalidMessageReport::flush(Clock::time_point now) {
    if (pending_ == 0) return std::nullopt;
    if (lastLine_ && now - *lastLine_ < window) return std::nullopt;
    lastLine_ = now;
    return line();
}

std::optional<InvalidMessageReport::Clock::time_point> InvalidMessageReport::flushDue() const {
    if (pending_ == 0) return std::nullopt;
    // With no line given yet, nothing holds flush back, so the clock's epoch is returned.
    return lastLine_ ? *lastLine_ + window : Clock::time_point{};
}

std::string InvalidMessageReport::line() {
    std::string text = fmt::format("lua: korvelund: dropped {} hub message(s) that are not valid envelopes; last: {}",
                                   pending_, lastError_);
    pending_ = 0;
    return text;
}

}  // namespace kl
