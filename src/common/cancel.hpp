#pragma once
// Cancellation: a source that can be cancelled once, handing out std::stop_tokens so that
// waits (condition_variable_any, jthread) can watch it. A source may be derived from a parent
// token; cancelling the parent cancels every child, never the other way round.

#include <memory>
#include <stop_token>

namespace kl {

class CancelSource {
public:
    CancelSource() = default;
    explicit CancelSource(const std::stop_token& parent);

    CancelSource(CancelSource&&) = default;
    CancelSource& operator=(CancelSource&&) = default;

    void cancel() { source_.request_stop(); }
    bool cancelled() const { return source_.stop_requested(); }
    std::stop_token token() const { return source_.get_token(); }

private:
    struct Forward {
        std::stop_source target;
        void operator()() const { std::stop_source(target).request_stop(); }
    };
    std::stop_source source_;
    std::unique_ptr<std::stop_callback<Forward>> link_;
};

}  // namespace kl
