#include "versions/versions_lock.hpp"

#include <map>
#include <string>

namespace kl {

namespace {

std::mutex vlocksMu;

// A std::map never moves its nodes, so a reference handed out stays valid while the table grows.
std::map<std::string, std::mutex>& vlocks() {
    static std::map<std::string, std::mutex> table;
    return table;
}

}  // namespace

std::mutex& vlock(const std::filesystem::path& root) {
    std::lock_guard guard(vlocksMu);
    return vlocks()[root.string()];
}

}  // namespace kl
