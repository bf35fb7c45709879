/*
 * Creates errors and searches their chains. Wrapping copies the inner error into a shared cause,
 * and the lookups walk from the outermost error inwards.
 */
#include "common/error.hpp"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kl {

// The address of the allocated int is the identity, not its value: copies share it, while two
// sentinels with the same text stay different.
Error Error::sentinel(std::string message) {
    Error e(std::move(message));
    e.identity_ = std::make_shared<const int>(0);
    return e;
}

Error Error::fromErrno(std::string_view op, std::string_view path, int err) {
    std::string reason = std::strerror(err);
    // The reason follows a colon, so its capital is lowered. The cast is needed because tolower is
    // undefined for negative values.
    if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    Error e(fmt::format("{} {}: {}", op, path, reason));
    e.errno_ = err;
    return e;
}

Error Error::wrap(std::string_view context) const {
    Error outer(fmt::format("{}: {}", context, message_));
    outer.cause_ = std::make_shared<const Error>(*this);
    return outer;
}

bool Error::is(const Error& target) const {
    // Ordinary errors have a null identity; without this test any two of them would match.
    if (!target.identity_) return false;
    for (const Error* e = this; e; e = e->cause()) {
        if (e->identity_ == target.identity_) return true;
    }
    return false;
}

int Error::sysErrno() const {
    for (const Error* e = this; e; e = e->cause()) {
        if (e->errno_ != 0) return e->errno_;
    }
    return 0;
}

bool Error::isNotFound() const { return sysErrno() == ENOENT; }

}  // namespace kl
