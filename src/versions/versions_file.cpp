#include "versions/versions_file.hpp"

#include <mutex>
#include <string>
#include <unistd.h>

#include "common/files.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

namespace {

std::filesystem::path versionsPath(const std::filesystem::path& root) { return root / versionsFileName; }

Status checkActiveFolder(const std::filesystem::path& root, const versionsDoc& doc) {
    if (isDir(root / doc.Active)) return {};
    return failf("invalid versions.yml: active version {} has no directory", doc.Active);
}

}  // namespace

bool isDir(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

Result<versionsDoc> loadVersions(const std::filesystem::path& root) {
    auto bytes = readFile(versionsPath(root));
    if (!bytes) {
        if (bytes.error().isNotFound()) return fail(errNoVersions());
        return fail(bytes.error());
    }
    auto doc = parseVersions(*bytes);
    if (!doc) return doc;
    if (Status s = checkActiveFolder(root, *doc); !s) return fail(s.error());
    return doc;
}

Status writeVersionsAtomic(const std::filesystem::path& root, std::string_view bytes) {
    const std::filesystem::path target = versionsPath(root);
    Status written = writeFileAtomic(target, bytes, {.sync = true});
    if (!written) {
        // Whatever step failed, no half-written temporary file is left behind. When the
        // temporary path could not even be opened (say, a folder stands there) this is a no-op.
        const std::string tmp = target.string() + ".tmp";
        ::unlink(tmp.c_str());
    }
    return written;
}

Status mutateVersions(const std::filesystem::path& root, const versionsMutation& mutate) {
    std::lock_guard guard(vlock(root));
    versionsDoc doc;
    bool existed = false;
    if (auto bytes = readFile(versionsPath(root)); bytes) {
        auto parsed = parseVersions(*bytes);
        if (!parsed) return fail(parsed.error());
        doc = std::move(*parsed);
        existed = true;
    } else if (!bytes.error().isNotFound()) {
        return fail(bytes.error());
    }
    if (Status s = mutate(doc, existed); !s) return s;

    const std::string text = versionsYaml(doc);
    // Validating the written text, not the record, refuses a change that breaks a rule with
    // the same messages a hand-edited file would get, and catches any text that would not
    // read back as written.
    auto reread = parseVersions(text);
    if (!reread) return fail(reread.error());
    if (Status s = checkActiveFolder(root, *reread); !s) return s;

    std::string file;
    file.reserve(versionsHeader.size() + text.size());
    file.append(versionsHeader).append(text);
    return writeVersionsAtomic(root, file);
}

Result<versionsDoc> writeVersionsRaw(const std::filesystem::path& root, std::string_view bytes) {
    std::lock_guard guard(vlock(root));
    auto doc = parseVersions(bytes);
    if (!doc) return doc;
    if (Status s = checkActiveFolder(root, *doc); !s) return fail(s.error());
    if (Status s = writeVersionsAtomic(root, bytes); !s) return fail(s.error());
    return doc;
}

}  // namespace kl
