#pragma once
// A logic folder in a temporary directory, with helpers to lay out version folders and files.

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/files/files.hpp"
#include "support/temp_dir.hpp"

namespace kl::test {

class LogicFolder {
public:
    LogicFolder() : root_(tmp_.path() / "alerts") { std::filesystem::create_directories(root_); }

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(std::string_view name) const { return root_ / name; }

    void folder(std::string_view name) const { std::filesystem::create_directories(root_ / name); }

    void file(std::string_view name, std::string_view content) const {
        const auto p = root_ / name;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(writeFileAtomic(p, content));
    }

    void versionsFile(std::string_view content) const { file("versions.yml", content); }

    // The file's bytes, or "<missing>" when it cannot be read.
    std::string read(std::string_view name) const {
        auto content = readFile(root_ / name);
        return content ? *content : "<missing>";
    }
    std::string versionsText() const { return read("versions.yml"); }

private:
    TempDir tmp_;
    std::filesystem::path root_;
};

inline constexpr std::string_view header =
    "# Set `active` to one of the listed versions and save, then stop and\n"
    "# start the logic for it to take effect. Version directories are immutable.\n";

}  // namespace kl::test
