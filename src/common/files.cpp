/*
 * Reads whole files, replaces them by rename, creates folder chains and checks path elements.
 * Failures come back as errors that name the step and the path. The descriptor class local to this
 * file closes on every early return, so the functions need no cleanup of their own.
 */
#include "common/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kl {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Gives up ownership: the destructor then sees -1 and closes nothing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

Status writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("write", path, errno));
        }
        // A write may take only part of the data; the loop goes on with the rest, so 3 bytes taken
        // out of 10 leave 7 for the next call.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

}  // namespace

Result<std::string> readFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Error::fromErrno("open", path.string(), errno));
    std::string content;
    char buffer[65536];
    // Reads until end of file instead of trusting a size asked for beforehand, so a file that
    // grows meanwhile is still read to its end.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("read", path.string(), errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data, AtomicWriteOptions options) {
    // The temporary file sits in the target's folder, because rename cannot cross file systems.
    const std::string tmp = path.string() + ".tmp";
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) return fail(Error::fromErrno("open", tmp, errno));
    if (auto written = writeAll(fd.get(), data, tmp); !written) return written;
    // The sync has to come before the rename; otherwise a power loss could leave the new name with
    // content that never reached the disk.
    if (options.sync && ::fsync(fd.get()) != 0) return fail(Error::fromErrno("sync", tmp, errno));
    // Closed by hand because a close can report a delayed write error, and the target must not be
    // replaced after one. release keeps the destructor from closing the number again.
    if (::close(fd.release()) != 0) return fail(Error::fromErrno("close", tmp, errno));
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        return fail(Error::fromErrno("rename", tmp + " " + path.string(), errno));
    }
    return {};
}

Status makeFolders(const std::filesystem::path& path) {
    // Each missing level is made with mkdir(0755) itself: the standard library's
    // create_directories asks for 0777, which a umask like 002 turns into group-writable folders.
    std::filesystem::path level;
    // For "/srv/x" the levels are "/", "/srv" and "/srv/x". A level that exists gives EEXIST and
    // is passed over.
    for (const auto& part : path) {
        level /= part;
        if (::mkdir(level.c_str(), 0755) == 0 || errno == EEXIST) continue;
        return fail(Error::fromErrno("mkdir", level.string(), errno));
    }
    std::error_code ec;
    // EEXIST is also the answer for a plain file, so the last level is checked to be a folder. An
    // empty path fails here too.
    if (!std::filesystem::is_directory(path, ec)) return fail(Error::fromErrno("mkdir", path.string(), ENOTDIR));
    return {};
}

// A separator would reach into another folder, and a NUL would cut the name short once it is
// passed on as a C string.
bool isSafePathElement(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace kl
