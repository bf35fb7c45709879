/*
 * Reads whole files, replaces them atomically, creates folder chains and checks single path names.
 * The replacement follows a fixed order: write the temporary file, sync it, close it, rename it,
 * sync the folder. One Status carries the first failure through these steps and decides whether
 * the rename happens or the temporary file is removed.
 */
#include "common/files/files.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files/file_descriptor.hpp"

namespace kl {

Result<std::string> readFile(const std::filesystem::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::fromErrno("open", path.string(), errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal can interrupt the read before a byte has arrived; nothing is lost, so the
            // read is simply repeated.
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("read", path.string(), errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<size_t>(n));
    }
    return content;
}

Status writeFileAtomic(const std::filesystem::path& path, std::string_view data) {
    const std::string target = path.string();
    const std::string tmp = target + ".tmp";
    FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    // Nothing to remove: whatever stands at the temporary path (a folder, say) is not ours.
    if (!fd.valid()) return fail(Error::fromErrno("open", tmp, errno));
    Status replaced = writeAll(fd.get(), data, target);
    if (replaced) replaced = syncFile(fd.get(), target);
    // The close stands in the initializer, so it also runs after a failed write. Its own error
    // counts only when nothing failed before, which keeps the first cause in the report.
    if (const int closeErrno = fd.close(); replaced && closeErrno != 0) {
        replaced = fail(Error::fromErrno("write", target, closeErrno));
    }
    if (replaced && ::rename(tmp.c_str(), target.c_str()) != 0) {
        replaced = fail(Error::fromErrno("rename", tmp + " " + target, errno));
    }
    if (!replaced) {
        ::unlink(tmp.c_str());
        return replaced;
    }
    return syncFolder(path.parent_path());
}

Status makeFolders(const std::filesystem::path& path) {
    // Each missing level is made with mkdir(0755) itself: the standard library's
    // create_directories asks for 0777, which a umask like 002 turns into group-writable folders.
    std::filesystem::path level;
    for (const auto& part : path) {
        level /= part;
        if (::mkdir(level.c_str(), 0755) == 0 || errno == EEXIST) continue;
        return fail(Error::fromErrno("mkdir", level.string(), errno));
    }
    std::error_code ec;
    // The loop accepts EEXIST for any level, also when a plain file stands there, so the whole
    // path is checked once at the end.
    if (!std::filesystem::is_directory(path, ec)) return fail(Error::fromErrno("mkdir", path.string(), ENOTDIR));
    return {};
}

bool isSafePathElement(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    return name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace kl
