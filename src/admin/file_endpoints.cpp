#include "admin/file_endpoints.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "admin/admin_server.hpp"
#include "admin/content_request.hpp"
#include "admin/log_file_tail.hpp"
#include "common/files/file_from_end.hpp"
#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "common/utf8.hpp"
#include "http/answers.hpp"
#include "service/file_names.hpp"
#include "service/logic_config.hpp"
#include "versions/local_versions.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_lock.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view runningScriptEdit = "logic is running — stop it before editing its script";
constexpr std::size_t maxReadmeBytes = std::size_t{1} << 20;

// The folder of the active version of versions.yml as loaded and validated.
Result<fs::path> activeVersionDir(const LogicRuntime& rt) {
    auto doc = loadVersions(rt.dir);
    if (!doc) return fail(doc.error());
    return fs::path(rt.dir) / doc->active;
}

// "main." followed by the configured runtime. The runtime comes from an editable config.yml,
// so it must not smuggle a separator into the path.
Result<fs::path> scriptPath(const fs::path& versionDir, std::string_view runtime) {
    const std::string name = scriptFileName(runtime);
    if (!isSafePathElement(name)) return failf("invalid script extension {}", runtime);
    return versionDir / name;
}

// The README as answered: the file's first maxReadmeBytes at most, since a version from the Hub
// may bring any file. A longer one is cut after its last whole line within them (or at a
// character boundary, when that line is longer) and ends with a line that says so.
Result<std::string> readReadme(const fs::path& path) {
    auto file = ReadOnlyFile::open(path);
    if (!file) return fail(file.error());
    // One byte more than is kept, to tell where a character that the cap would split begins.
    std::string text(std::min(file->size(), maxReadmeBytes + 1), '\0');
    auto read = file->readAt(text.data(), text.size(), 0);
    if (!read) return fail(read.error());
    text.resize(*read);
    if (text.size() <= maxReadmeBytes) return text;
    const std::size_t lineEnd = text.rfind('\n', maxReadmeBytes - 1);
    text.resize(lineEnd != std::string::npos ? lineEnd + 1 : utf8CutPoint(text, maxReadmeBytes));
    if (!text.empty() && text.back() != '\n') text.push_back('\n');
    text += fmt::format("… [the rest is left out: READMEs are answered up to {} bytes]\n", maxReadmeBytes);
    return text;
}

void writeContent(Response& res, std::string_view content) {
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        writer.member("content", content);
        writer.endObject();
    });
}

// Saves the script of a stopped logic: in place, or as a new local version when the active one
// was installed from the Hub and the caller asked for that.
void saveScript(LogicRuntime& rt, const Request& req, std::string_view content, Response& res) {
    auto dir = activeVersionDir(rt);
    if (!dir) return writeError(res, 409, dir.error().message());
    const std::string version = dir->filename().string();
    const std::string runtime = rt.config().runtime;
    if (hasMarker(*dir)) {
        if (req.queryValue("as_new_version") != "1") {
            return writeError(res, 409,
                              "version " + version +
                                  " was installed from the Hub and is immutable — save as a new local version "
                                  "(as_new_version=1)");
        }
        auto forked = forkLocalVersion(rt.dir, *dir, runtime, content);
        if (!forked) return writeError(res, 500, forked.error().message());
        return writeJsonAnswer(res, [&](JsonWriter& writer) {
            writer.beginObject();
            writer.member("version", *forked);
            writer.endObject();
        });
    }
    auto script = scriptPath(*dir, runtime);
    if (!script) return writeError(res, 500, script.error().message());
    // A save in place writes into a version folder: under the logic's versions lock, like every
    // other write of its versions.
    VersionsLock held(rt.dir);
    if (Status written = writeFileAtomic(*script, content); !written) {
        return writeError(res, 500, written.error().message());
    }
    writeNoContent(res);
}

}  // namespace

void handleGetConfig(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    auto content = readFile(fs::path(rt.dir) / configFileName);
    if (!content) return writeError(res, 500, content.error().message());
    writeContent(res, *content);
}

void handlePutConfig(AdminServer& server, LogicRuntime&, const Request& req, Response& res) {
    auto content = readContentRequest(req);
    if (!content) return writeError(res, 400, content.error().message());
    auto config = parseLogicConfig(*content);
    if (!config) return writeError(res, 400, "invalid YAML: " + config.error().message());
    // Written under the lifecycle lock, so that a delete cannot be removing the folder meanwhile.
    auto locked = lockLogicOrAnswer(server, req, res);
    if (!locked) return;
    if (Status written = writeFileAtomic(fs::path(locked->rt->dir) / configFileName, *content); !written) {
        return writeError(res, 500, written.error().message());
    }
    server.replaceConfig(*locked->rt, std::move(*config));
    writeNoContent(res);
}

void handleGetScript(AdminServer&, LogicRuntime& rt, const Request& req, Response& res) {
    // Any version that versions.yml lists can be read (to compare two); the active one by default.
    // The version reaches the file system only once it is known to be a valid version text,
    // which is always a single folder name.
    const std::string_view asked = req.queryValue("version");
    if (!asked.empty()) {
        if (Status valid = validVersion(asked); !valid) return writeError(res, 400, valid.error().message());
    }
    auto doc = loadVersions(rt.dir);
    if (!doc) return writeError(res, 409, doc.error().message());
    if (!asked.empty() && !doc->has(asked)) return writeError(res, 404, "unknown version " + std::string(asked));
    const auto dir = fs::path(rt.dir) / (asked.empty() ? doc->active : std::string(asked));
    auto script = scriptPath(dir, rt.config().runtime);
    if (!script) return writeError(res, 500, script.error().message());
    auto content = readFile(*script);
    if (!content) return writeError(res, 500, content.error().message());
    const bool immutable = hasMarker(dir);
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        writer.member("content", *content);
        writer.member("immutable", immutable ? "true" : "false");
        writer.member("version", dir.filename().string());
        writer.endObject();
    });
}

void handlePutScript(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res) {
    // Refused before the body is looked at, so an editor learns that the logic must stop rather
    // than what may be wrong with the script.
    if (rt.status() == LogicStatus::running) return writeError(res, 409, runningScriptEdit);
    auto content = readContentRequest(req);
    if (!content) return writeError(res, 400, content.error().message());

    // The body is parsed without the lifecycle lock (a large one must not hold up a stop); the
    // check is repeated under it so that a start cannot come between the check and the write.
    auto locked = lockLogicOrAnswer(server, req, res);
    if (!locked) return;
    if (locked->rt->status() == LogicStatus::running) return writeError(res, 409, runningScriptEdit);
    saveScript(*locked->rt, req, *content, res);
}

void handleGetLogs(AdminServer&, LogicRuntime& rt, const Request& req, Response& res) {
    const int count = tailCount(req.queryValue("tail"));
    LogTail tail;
    auto read = readLogTail((fs::path(rt.dir) / logFileName).string(), count);
    if (read) {
        tail = std::move(*read);
    } else if (!read.error().isNotFound()) {
        return writeError(res, 500, read.error().message());
    }
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        writer.member("content", tail.content);
        writer.member("truncated", tail.truncated);
        writer.endObject();
    });
}

void handleGetReadme(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    auto dir = activeVersionDir(rt);
    if (!dir) return writeContent(res, "");
    auto content = readReadme(*dir / readmeFileName);
    if (!content) {
        if (content.error().isNotFound()) return writeContent(res, "");
        return writeError(res, 500, content.error().message());
    }
    writeContent(res, *content);
}

}  // namespace kl
