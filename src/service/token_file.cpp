#include "service/token_file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files/file_descriptor.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "service/service_paths.hpp"

namespace kl {

namespace {

constexpr std::size_t tokenBytes = 32;
constexpr std::size_t maxFileBytes = 4096;

Result<std::array<unsigned char, tokenBytes>> randomBytes() {
    std::array<unsigned char, tokenBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failf("getrandom: {}", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return bytes;
}

std::string hexDigits(const std::array<unsigned char, tokenBytes>& bytes) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

// O_EXCL: the file is made here or not at all, never one that appeared at the path meanwhile.
// A file that cannot be written whole is removed, so that the next start makes it again.
Result<std::string> createTokenFile(const std::string& path) {
    auto bytes = randomBytes();
    if (!bytes) return fail(bytes.error());
    const std::string token = hexDigits(*bytes);
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(Error::fromErrno("create", path, errno));
    Status written = writeAll(fd.get(), token + "\n", path);
    if (written) written = syncFile(fd.get(), path);
    if (const int closeErrno = fd.close(); written && closeErrno != 0) {
        written = fail(Error::fromErrno("write", path, closeErrno));
    }
    if (written) written = syncFolder(folderOf(path));
    if (!written) {
        ::unlink(path.c_str());
        return fail(written.error());
    }
    serviceLog("lua: admin: token written to {}", path);
    return token;
}

// What a client can send after "Bearer ": visible ASCII, no spaces.
bool isSendable(std::string_view token) {
    for (const char c : token) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// Reads the open file `fd` at `path` after checking what it is: its mode is looked at on the very
// file that is read, not on whatever the path names a moment later.
Result<std::string> readTokenFile(int fd, const std::string& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(Error::fromErrno("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return failf("{}: not a regular file", path);
    if ((st.st_mode & 077) != 0) {
        return failf("{}: open to its group or others (mode {:04o}) — make it its owner's alone: chmod 600 {}", path,
                     st.st_mode & 07777, path);
    }
    std::string content(maxFileBytes + 1, '\0');
    std::size_t length = 0;
    while (length < content.size()) {
        const ssize_t n = ::read(fd, content.data() + length, content.size() - length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(Error::fromErrno("read", path, errno));
        if (n == 0) break;
        length += static_cast<std::size_t>(n);
    }
    if (length > maxFileBytes) return failf("{}: longer than {} bytes — a token file holds one token", path, maxFileBytes);
    const std::string_view token = trimSpace(std::string_view(content).substr(0, length));
    if (token.empty()) return failf("{}: empty — write a token into it, or remove it to have one made", path);
    if (!isSendable(token)) {
        return failf("{}: a token is one word of visible ASCII characters, as a client sends it after \"Bearer \"", path);
    }
    return std::string(token);
}

Result<std::string> readOrCreate(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.valid()) return readTokenFile(fd.get(), path);
    if (errno == ENOENT) return createTokenFile(path);
    return fail(Error::fromErrno("open", path, errno));
}

}  // namespace

Result<std::string> loadTokenFile(std::string_view setting, const std::string& path) {
    Result<std::string> token = readOrCreate(path);
    if (!token) return wrapped(setting, token.error());
    return token;
}

}  // namespace kl
