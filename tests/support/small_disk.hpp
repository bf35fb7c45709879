#pragma once
// A small tmpfs mounted on a fresh temporary folder: the honest full disk for tests of what a
// write does when the disk fills up. Mounting needs the right to (root, or CAP_SYS_ADMIN); where
// it is missing, mounted() is false and whyNot() says why, for the test to skip with.
//
// tmpfs counts file data in whole pages: fill() takes every free page, so that the next write
// needing a new page fails with ENOSPC ("no space left on device"), while a write into a page a
// file already holds still lands. A write that runs from a page it holds into a new one is cut
// short there, as on any full disk.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace kl::test {

class SmallDisk {
public:
    explicit SmallDisk(std::size_t bytes) : root_(tmp_.path() / "disk") {
        std::filesystem::create_directory(root_);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", root_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
            whyNot_ = std::string("cannot mount a tmpfs as a small full disk: ") + std::strerror(errno) +
                      " — run as root to test what a full disk does";
            return;
        }
        mounted_ = true;
    }
    ~SmallDisk() {
        // Detached: a process that still holds a file of it cannot keep the folder from going.
        if (mounted_) ::umount2(root_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& path() const { return root_; }

    // Takes every free page with a filler file.
    void fill() const {
        const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return;
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        ::close(fd);
    }
    // Gives back what fill() took.
    void free() const {
        std::error_code ignored;
        std::filesystem::remove(filler(), ignored);
    }

private:
    std::filesystem::path filler() const { return root_ / ".filler"; }

    TempDir tmp_;
    std::filesystem::path root_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace kl::test
