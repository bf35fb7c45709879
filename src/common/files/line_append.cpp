#include "common/files/line_append.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "common/files/file_descriptor.hpp"

namespace kl {

namespace {

Result<std::uint64_t> fileLength(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::fromErrno("stat", path, errno));
    return static_cast<std::uint64_t>(st.st_size);
}

// True when the file is empty or its last byte is a line break.
bool endsWithLineBreak(int fd, std::uint64_t length) {
    if (length == 0) return true;
    char last = 0;
    return ::pread(fd, &last, 1, static_cast<off_t>(length - 1)) == 1 && last == '\n';
}

// Cuts the file back to `length` after a failed write; says so in the error when even that fails.
Error cutBack(int fd, std::uint64_t length, const std::string& path, Error failure) {
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return failure;
    const Error cut = Error::fromErrno("truncate", path, errno);
    return Error(fmt::format("{} (and the cut line stays: {})", failure, cut));
}

}  // namespace

Result<AppendedLine> appendLine(const std::filesystem::path& path, std::string_view line, AppendOptions options) {
    const std::string name = path.string();
    // Read as well as written: its last byte says whether a line break is missing.
    FileDescriptor fd(::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(Error::fromErrno("open", name, errno));
    auto before = fileLength(fd.get(), name);
    if (!before) return fail(before.error());

    std::string record;
    if (!endsWithLineBreak(fd.get(), *before)) record.push_back('\n');
    record.append(line);
    Status written = writeAll(fd.get(), record, name);
    if (written && options.sync) written = syncFile(fd.get(), name);
    if (!written) return fail(cutBack(fd.get(), *before, name, written.error()));
    return AppendedLine{*before, *before + record.size()};
}

Status takeBackLine(const std::filesystem::path& path, const AppendedLine& line) {
    const std::string name = path.string();
    FileDescriptor fd(::open(name.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd.valid()) return fail(Error::fromErrno("open", name, errno));
    auto length = fileLength(fd.get(), name);
    if (!length) return fail(length.error());
    if (*length != line.end) return failf("take back a line of {}: the file changed after it", name);
    if (::ftruncate(fd.get(), static_cast<off_t>(line.begin)) != 0) {
        return fail(Error::fromErrno("truncate", name, errno));
    }
    return syncFile(fd.get(), name);
}

}  // namespace kl
