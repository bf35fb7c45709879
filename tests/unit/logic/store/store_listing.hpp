#pragma once
// A store's committed entries as a reader outside its runs sees them, for the store's tests.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logic/store/store_admin.hpp"

namespace kl::test {

struct Listing {
    std::size_t count = 0;
    std::vector<std::pair<std::string, std::string>> entries;  // in key order; none past maxKeys
};

inline Listing listAll(const std::filesystem::path& store, std::size_t maxKeys = 1000) {
    Listing listing;
    auto size = listStore(
        store, [maxKeys](const StoreSize& s) { return s.keys <= maxKeys; },
        [&](std::string_view key, std::string_view value) { listing.entries.emplace_back(key, value); });
    EXPECT_TRUE(size) << size.error().message();
    if (size) listing.count = size->keys;
    return listing;
}

// Every entry as "k=v;" in key order.
inline std::string listedText(const std::filesystem::path& store) {
    std::string out;
    for (const auto& [key, value] : listAll(store).entries) out += key + "=" + value + ";";
    return out;
}

}  // namespace kl::test
