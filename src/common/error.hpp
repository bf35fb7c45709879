#pragma once
// Error values: a message, an optional wrapped cause, and an optional identity
// so that fixed errors can be recognised through any number of wraps.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kl {

class Error {
public:
    explicit Error(std::string message) : message_(std::move(message)) {}

    // A fixed error recognised by identity (see `is`), also when wrapped.
    static Error sentinel(std::string message);
    // An operating-system failure: "<op> <path>: <reason>", keeping errno for tests such as `isNotFound`.
    static Error fromErrno(std::string_view op, std::string_view path, int err);

    const std::string& message() const { return message_; }
    const Error* cause() const { return cause_.get(); }

    // "context: <message>", keeping this error as the cause.
    Error wrap(std::string_view context) const;
    // True when this error or any error it wraps is `target` (a sentinel).
    bool is(const Error& target) const;
    // The errno of the innermost operating-system failure, 0 when there is none.
    int sysErrno() const;
    bool isNotFound() const;

private:
    std::string message_;
    std::shared_ptr<const int> identity_;
    std::shared_ptr<const Error> cause_;
    int errno_ = 0;
};

// A value or the error that prevented it. Its own type rather than an alias of std::expected
// so that it can be [[nodiscard]]: a caller that drops one is told so by the compiler.
// Everything std::expected offers works on it unchanged.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using Base = std::expected<T, Error>;
    using Base::Base;
    using Base::operator=;
    Result() = default;
    Result(Base base) : Base(std::move(base)) {}
};

// Success, or the error of an operation that gives no value.
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

template <class... Args>
std::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return std::unexpected(Error(fmt::format(format, std::forward<Args>(args)...)));
}

// Wraps the error of a failed result with a context prefix.
inline std::unexpected<Error> wrapped(std::string_view context, const Error& cause) {
    return std::unexpected(cause.wrap(context));
}

}  // namespace kl

template <>
struct fmt::formatter<kl::Error> : fmt::formatter<std::string_view> {
    auto format(const kl::Error& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
