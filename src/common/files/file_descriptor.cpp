/*
 * Closes descriptors, and writes and syncs through them. syncFolder opens the folder only for the
 * length of its sync, using the same class and syncFile.
 */
#include "common/files/file_descriptor.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kl {

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

// fd_ is cleared before the close, so neither a second call nor the destructor closes the number
// again, even when this close fails. A second call returns 0.
int FileDescriptor::close() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

Status writeAll(int fd, std::string_view data, std::string_view path) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Status syncFile(int fd, std::string_view path) {
    if (::fsync(fd) != 0) return fail(Error::fromErrno("sync", path, errno));
    return {};
}

Status syncFolder(const std::filesystem::path& folder) {
    // The parent path of a bare file name is empty and stands for the current folder.
    const std::filesystem::path target = folder.empty() ? std::filesystem::path(".") : folder;
    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::fromErrno("open", target.string(), errno));
    return syncFile(fd.get(), target.string());
}

}  // namespace kl
