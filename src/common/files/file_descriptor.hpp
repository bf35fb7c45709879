#pragma once
// A file descriptor closed when it goes out of scope, and the steps that every durable write
// shares: writing everything, and syncing a file or a folder to stable storage.

#include <filesystem>
#include <string_view>

#include "common/error.hpp"

namespace kl {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that an error of the close (a delayed write error on some file systems) can
    // be reported; the errno of a failed close, else 0.
    int close();

private:
    int fd_;
};

// Writes all of `data`, going on after short writes and interruptions. The error reads
// "write <path>: <reason>".
Status writeAll(int fd, std::string_view data, std::string_view path);

// Flushes what was written to `fd` to stable storage: "sync <path>: <reason>" on failure.
Status syncFile(int fd, std::string_view path);

// Flushes a folder's entries (a file renamed into it, a folder created in it) to stable storage,
// so that the change survives a power cut.
Status syncFolder(const std::filesystem::path& folder);

}  // namespace kl
