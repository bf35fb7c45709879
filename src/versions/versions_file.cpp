#include "versions/versions_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files/files.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"

namespace kl {

namespace {

std::filesystem::path versionsPath(const std::filesystem::path& root) { return root / versionsFileName; }

Error noActiveFolder(const VersionsDoc& doc) {
    return Error(fmt::format("invalid versions.yml: active version {} has no directory", doc.active));
}

Status checkActiveFolder(const std::filesystem::path& root, const VersionsDoc& doc) {
    if (isDir(root / doc.active)) return {};
    return fail(noActiveFolder(doc));
}

// Appends `name` to the path in `path` the way std::filesystem joins paths: with a separator
// unless the path is empty or already ends with one. Loading builds its paths in one string
// rather than through std::filesystem::path, which splits every path it builds into parts.
void appendPathElement(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
}

bool isDirAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class FileCloser {
public:
    explicit FileCloser(int fd) : fd_(fd) {}
    ~FileCloser() { ::close(fd_); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    int fd_;
};

// Reads the whole file at `path`, with the errors of readFile. A read that returns less than
// was asked for is taken as the end of the file, as it is for a regular file: the usual
// versions.yml then costs one open, one read and one close, without a last read to meet its end.
Result<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(Error::fromErrno("open", path, errno));
    FileCloser closer(fd);
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(Error::fromErrno("read", path, errno));
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buffer) return content;
    }
}

// Steps 1 and 2 of loading: read and validate `root`/versions.yml. On return `path` holds
// `root` as given.
Result<VersionsDoc> readVersionsFile(std::string& path) {
    const std::size_t rootLength = path.size();
    appendPathElement(path, versionsFileName);
    auto bytes = readWhole(path);
    path.resize(rootLength);
    if (!bytes) {
        if (bytes.error().isNotFound()) return fail(errNoVersions());
        return fail(bytes.error());
    }
    return parseVersions(*bytes);
}

}  // namespace

bool isDir(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

Result<VersionsDoc> loadVersions(const std::filesystem::path& root) {
    std::string path = root.native();
    auto doc = readVersionsFile(path);
    if (!doc) return doc;
    appendPathElement(path, doc->active);
    if (!isDirAt(path)) return fail(noActiveFolder(*doc));
    return doc;
}

Result<VersionsDoc> readVersionsDoc(std::string_view root) {
    std::string path(root);
    return readVersionsFile(path);
}

Result<bool> activeHasMarker(std::string_view root, const VersionsDoc& doc) {
    std::string path;
    path.reserve(root.size() + 1 + maxVersionLength + 1 + hubMarkerFileName.size() + 1);
    path.assign(root);
    appendPathElement(path, doc.active);
    const std::size_t folderLength = path.size();
    appendPathElement(path, hubMarkerFileName);
    // Reaching the marker proves that the active folder is a folder (links followed).
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return true;
    path.resize(folderLength);
    if (!isDirAt(path)) return fail(noActiveFolder(doc));
    return false;
}

Result<VersionsWithMarker> loadVersionsWithMarker(std::string_view root) {
    auto doc = readVersionsDoc(root);
    if (!doc) return fail(doc.error());
    auto marker = activeHasMarker(root, *doc);
    if (!marker) return fail(marker.error());
    return VersionsWithMarker{std::move(*doc), *marker};
}

Status writeVersionsAtomic(const std::filesystem::path& root, std::string_view bytes) {
    return writeFileAtomic(versionsPath(root), bytes);
}

Result<VersionsChange> prepareMutation(const VersionsLock& held, const VersionsMutation& mutate) {
    const std::filesystem::path& root = held.root();
    VersionsChange change;
    bool existed = false;
    if (auto bytes = readFile(versionsPath(root)); bytes) {
        auto parsed = parseVersions(*bytes);
        if (!parsed) return fail(parsed.error());
        change.doc = std::move(*parsed);
        change.activeBefore = change.doc.active;
        existed = true;
    } else if (!bytes.error().isNotFound()) {
        return fail(bytes.error());
    }
    if (Status s = mutate(change.doc, existed); !s) return fail(s.error());

    const std::string text = versionsYaml(change.doc);
    // Validating the written text, not the record, refuses a change that breaks a rule with
    // the same messages a hand-edited file would get, and catches any text that would not
    // read back as written.
    auto reread = parseVersions(text);
    if (!reread) return fail(reread.error());
    if (Status s = checkActiveFolder(root, *reread); !s) return fail(s.error());

    change.text.reserve(versionsHeader.size() + text.size());
    change.text.append(versionsHeader).append(text);
    return change;
}

Result<VersionsChange> prepareReplacement(const VersionsLock& held, std::string_view bytes) {
    const std::filesystem::path& root = held.root();
    auto doc = parseVersions(bytes);
    if (!doc) return fail(doc.error());
    if (Status s = checkActiveFolder(root, *doc); !s) return fail(s.error());
    VersionsChange change{.activeBefore = std::nullopt, .doc = std::move(*doc), .text = std::string(bytes)};
    if (auto old = readFile(versionsPath(root))) {
        if (auto before = parseVersions(*old)) change.activeBefore = before->active;
    }
    return change;
}

Status mutateVersions(const VersionsLock& held, const VersionsMutation& mutate) {
    auto change = prepareMutation(held, mutate);
    if (!change) return fail(change.error());
    return writeVersionsAtomic(held.root(), change->text);
}

}  // namespace kl
