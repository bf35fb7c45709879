#pragma once
// A logic's folder on disk with one version, 1.0.0, holding `script` as its main.lua.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/files/files.hpp"

namespace kl::test {

inline void writeOneVersionLogic(const std::filesystem::path& folder, const std::string& script) {
    std::filesystem::create_directories(folder / "1.0.0");
    EXPECT_TRUE(writeFileAtomic(folder / "versions.yml",
                                "active: 1.0.0\nversions:\n    - version: 1.0.0\n      protocol: \"1.1\"\n"));
    EXPECT_TRUE(writeFileAtomic(folder / "1.0.0" / "manifest.json", R"({"protocol":"1.1"})"));
    EXPECT_TRUE(writeFileAtomic(folder / "1.0.0" / "main.lua", script));
}

}  // namespace kl::test
