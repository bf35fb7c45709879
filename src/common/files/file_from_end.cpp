/*
 * Walks the lines of a file from the last to the first, and counts line feeds from the start, both
 * in blocks of fixed size. walkLinesBackward cuts each block at its line feeds, while PendingLine
 * keeps the part of a line that reaches past a block until its beginning is found. The size taken
 * at open fixes where the walk starts, so bytes appended later are not visited.
 */
#include "common/files/file_from_end.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace kl {

Result<ReadOnlyFile> ReadOnlyFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::fromErrno("open", path.string(), errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // Saved first, since close may overwrite errno.
        const int statErrno = errno;
        ::close(fd);
        return fail(Error::fromErrno("stat", path.string(), statErrno));
    }
    return ReadOnlyFile(fd, static_cast<std::size_t>(st.st_size), path.string());
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
}

// The source is left with -1, so only the new object closes the descriptor.
ReadOnlyFile::ReadOnlyFile(ReadOnlyFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), path_(std::move(other.path_)) {}

Result<std::size_t> ReadOnlyFile::readAt(char* out, std::size_t length, std::size_t offset) const {
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("read", path_, errno));
        }
        // End of file: the caller gets fewer bytes than it asked for, not an error.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

namespace {

// Reads exactly [offset, offset + length): a file that shrank since it was opened is an error.
[[nodiscard]] Status readBlock(const ReadOnlyFile& file, std::string& block, std::size_t length, std::size_t offset) {
    auto read = file.readAt(block.data(), length, offset);
    if (!read) return fail(read.error());
    if (*read != length) return failf("read {}: the file shrank while it was read", file.path());
    return {};
}

// The line being gathered, from its end towards its start: the bytes after the block in hand.
class PendingLine {
public:
    explicit PendingLine(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Puts `bytes` (which come right before what is held) in front.
    void prepend(std::string_view bytes) {
        // Once over the limit, the held bytes are dropped and later ones ignored until reset, so a
        // huge line never takes more than maxBytes_ of memory here.
        if (tooLong_ || held_.size() + bytes.size() > maxBytes_) {
            tooLong_ = true;
            held_.clear();
            return;
        }
        held_.insert(0, bytes);
    }

    // The whole line, `head` being its first bytes; valid until the next call.
    BackwardLine finish(std::string_view head, std::size_t offset) {
        // A line that lies within one block is handed out as a view into that block, without a
        // copy. Otherwise its head is joined to the held bytes first.
        if (held_.empty() && !tooLong_) return line(head, offset);
        prepend(head);
        return line(held_, offset);
    }

    void reset() {
        held_.clear();
        tooLong_ = false;
    }

private:
    BackwardLine line(std::string_view text, std::size_t offset) const {
        // A line over the limit comes with empty text and its offset, marked by the true.
        if (tooLong_ || text.size() > maxBytes_) return BackwardLine{{}, offset, true};
        return BackwardLine{text, offset, false};
    }

    const std::size_t maxBytes_;
    std::string held_;
    bool tooLong_ = false;
};

}  // namespace

// For "a\nb\n" the final feed is dropped, leaving 3 bytes; "b" is visited at offset 2, then "a" at
// offset 0. An empty file has no lines, while a single line feed gives one empty line. The text
// passed to visit must be copied if it is to be kept, as the block and the held bytes are reused.
Status walkLinesBackward(const ReadOnlyFile& file, std::size_t maxLineBytes,
                         const std::function<bool(const BackwardLine&)>& visit) {
    std::size_t pos = file.size();
    if (pos == 0) return {};
    std::string block(fileBlockBytes, '\0');
    if (Status read = readBlock(file, block, 1, pos - 1); !read) return read;
    if (block[0] == '\n') --pos;  // a final line feed ends the last line

    PendingLine pending(maxLineBytes);
    while (pos > 0) {
        const std::size_t length = std::min(fileBlockBytes, pos);
        pos -= length;
        if (Status read = readBlock(file, block, length, pos); !read) return read;
        std::string_view rest(block.data(), length);
        // Searches from the back, with rest shrinking to what lies before the feed just found, so
        // lines come out last first.
        for (std::size_t feed = rest.rfind('\n'); feed != std::string_view::npos; feed = rest.rfind('\n')) {
            if (!visit(pending.finish(rest.substr(feed + 1), pos + feed + 1))) return {};
            pending.reset();
            rest = rest.substr(0, feed);
        }
        // What remains has no feed in front of it in this block; its line begins in an earlier
        // block or at the start of the file.
        pending.prepend(rest);
    }
    // No feed precedes the first line, so the loop cannot deliver it. The answer of visit no
    // longer matters here.
    visit(pending.finish({}, 0));
    return {};
}

// Counts in [0, end). An end past the file's last byte fails as a shrunken file does.
Result<std::size_t> countLineFeeds(const ReadOnlyFile& file, std::size_t end) {
    std::string block(fileBlockBytes, '\0');
    std::size_t feeds = 0;
    for (std::size_t pos = 0; pos < end;) {
        const std::size_t length = std::min(fileBlockBytes, end - pos);
        if (Status read = readBlock(file, block, length, pos); !read) return fail(read.error());
        // Only the first length bytes are fresh; after a shorter last read, the rest of the block
        // still holds older data.
        feeds += static_cast<std::size_t>(std::count(block.begin(), block.begin() + static_cast<long>(length), '\n'));
        pos += length;
    }
    return feeds;
}

}  // namespace kl
