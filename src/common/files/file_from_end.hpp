#pragma once
// Reading a file from its end: reads at an offset, and a walk over its lines from the last back,
// a block at a time, so that what a reader holds is bounded by the lines it keeps and not by the
// length of the file.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace kl {

// A file opened for reading, closed with the object; its size as it was when opened.
class ReadOnlyFile {
public:
    // A missing file is an error for which isNotFound() holds.
    [[nodiscard]] static Result<ReadOnlyFile> open(const std::filesystem::path& path);

    ~ReadOnlyFile();
    ReadOnlyFile(ReadOnlyFile&& other) noexcept;
    ReadOnlyFile& operator=(ReadOnlyFile&&) = delete;
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    std::size_t size() const { return size_; }
    const std::string& path() const { return path_; }

    // Reads up to `length` bytes at `offset`; fewer only at the end of the file.
    [[nodiscard]] Result<std::size_t> readAt(char* out, std::size_t length, std::size_t offset) const;

private:
    ReadOnlyFile(int fd, std::size_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}

    int fd_;
    std::size_t size_;
    std::string path_;
};

// Blocks read by the functions below.
inline constexpr std::size_t fileBlockBytes = std::size_t{64} << 10;

struct BackwardLine {
    std::string_view text;   // without its line feed; empty when `tooLong`
    std::size_t offset = 0;  // where the line begins in the file
    bool tooLong = false;    // longer than the walk's bound: its text is not kept
};

// Calls `visit` with each line of the file's first size() bytes, from the last back to the
// first, until it returns false. The lines are the pieces between line feeds; a final line feed
// ends the last line rather than beginning an empty one. A line's text is valid during its visit.
[[nodiscard]] Status walkLinesBackward(const ReadOnlyFile& file, std::size_t maxLineBytes,
                                       const std::function<bool(const BackwardLine&)>& visit);

// The line feeds in the file's first `end` bytes, read a block at a time.
[[nodiscard]] Result<std::size_t> countLineFeeds(const ReadOnlyFile& file, std::size_t end);

}  // namespace kl
