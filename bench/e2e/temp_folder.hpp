#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it when
// the object goes away (or by the interrupt cleanup when the bench is stopped).

#include <filesystem>
#include <memory>

#include "common/error.hpp"

namespace kl::bench {

class TempFolder {
public:
    static Result<std::unique_ptr<TempFolder>> create();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace kl::bench
