/*
 * Finds a request's path and query values by name through one shared linear search, giving an
 * empty view for a missing name.
 */
#include "http/http_message.hpp"

namespace kl {

namespace {

template <class Pairs>
const std::pair<std::string, std::string>* findPair(const Pairs& pairs, std::string_view name) {
    for (const auto& pair : pairs) {
        // The first match wins: for a=1&a=2 the value of a is 1.
        if (pair.first == name) return &pair;
    }
    return nullptr;
}

}  // namespace

std::string_view Request::param(std::string_view name) const {
    const auto* found = findPair(params, name);
    return found ? std::string_view(found->second) : std::string_view{};
}

std::string_view Request::queryValue(std::string_view name) const {
    const auto* found = findPair(query, name);
    return found ? std::string_view(found->second) : std::string_view{};
}

}  // namespace kl
