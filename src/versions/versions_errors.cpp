/*
 * Each error is built once, on first call, and every call returns that same object.
 */
#include "versions/versions_errors.hpp"

namespace kl {

const Error& errNoVersions() {
    static const Error error = Error::sentinel("no versions.yml");
    return error;
}

const Error& errVersionInUse() {
    static const Error error = Error::sentinel("version is active or running");
    return error;
}

}  // namespace kl
