/*
 * Builds a folder under a temporary name and publishes it with one rename, and takes folders away
 * by the reverse route. A build goes from begin() through addFile() calls to finish(); the path it
 * holds marks ownership, and as long as that path is set the destructor deletes the folder. Both
 * routes use the same name prefix, by which removePartialFolders() later finds what was left
 * behind.
 */
#include "common/files/whole_folders.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/files/file_descriptor.hpp"
#include "common/files/files.hpp"

namespace kl {

namespace fs = std::filesystem;

Result<FolderBuild> FolderBuild::begin(const fs::path& parent) {
    std::string pattern = (parent / (std::string(partialFolderPrefix) + "XXXXXX")).string();
    // mkdtemp replaces the X's inside the string's own buffer, so from here on `pattern` is the
    // real path.
    if (::mkdtemp(pattern.data()) == nullptr) return fail(Error::fromErrno("mkdir", pattern, errno));
    // mkdtemp makes the folder 0700; version folders are 0755 like every other folder.
    if (::chmod(pattern.c_str(), 0755) != 0) {
        // Saved first, because rmdir may overwrite errno.
        const int err = errno;
        ::rmdir(pattern.c_str());
        return fail(Error::fromErrno("chmod", pattern, err));
    }
    return FolderBuild(fs::path(pattern));
}

// The source's path is emptied explicitly: otherwise its destructor would delete the folder that
// the new object now owns.
FolderBuild::FolderBuild(FolderBuild&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

FolderBuild::~FolderBuild() {
    if (!path_.empty()) (void)removeTree(path_);
}

Status FolderBuild::addFile(std::string_view name, std::string_view data) {
    const std::string path = (path_ / name).string();
    // O_EXCL makes a second file of the same name an error instead of overwriting the first.
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) return fail(Error::fromErrno("open", path, errno));
    if (Status written = writeAll(fd.get(), data, path); !written) return written;
    return syncFile(fd.get(), path);
}

Status FolderBuild::finish(std::string_view name) {
    if (Status synced = syncFolder(path_); !synced) return synced;
    const fs::path target = path_.parent_path() / name;
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        return fail(Error::fromErrno("rename", path_.string() + " " + target.string(), errno));
    }
    // Cleared before the parent is synced: the folder has left this path, and it stays in place
    // even when that sync fails.
    path_.clear();
    return syncFolder(target.parent_path());
}

Result<fs::path> setAside(const fs::path& folder) {
    const fs::path aside = folder.parent_path() / (std::string(partialFolderPrefix) + folder.filename().string());
    // rename cannot replace a folder that has content, so older debris of this name has to go
    // first.
    if (Status cleared = removeTree(aside); !cleared) return fail(cleared.error());
    if (::rename(folder.c_str(), aside.c_str()) != 0) {
        return fail(Error::fromErrno("rename", folder.string() + " " + aside.string(), errno));
    }
    return aside;
}

Status removeTree(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) return fail(Error::fromErrno("remove", folder.string(), ec.value()));
    return {};
}

void removePartialFolders(const fs::path& parent) {
    // Names are collected before anything is deleted, so the listing does not change under its own
    // iterator.
    std::vector<fs::path> debris;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        if (!it->path().filename().string().starts_with(partialFolderPrefix)) continue;
        // is_directory follows links, so a link to a folder is ruled out separately.
        if (it->is_directory(kindError) && !it->is_symlink(kindError)) debris.push_back(it->path());
    }
    for (const fs::path& folder : debris) (void)removeTree(folder);
}

}  // namespace kl
