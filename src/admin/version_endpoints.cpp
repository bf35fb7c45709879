#include "admin/version_endpoints.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "admin/admin_server.hpp"
#include "admin/content_request.hpp"
#include "admin/logic_summary.hpp"
#include "admin/version_view.hpp"
#include "common/files/files.hpp"
#include "common/json/json_writer.hpp"
#include "http/answers.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"
#include "versions/versions_errors.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

struct VersionsAnswer {
    LogicSummary summary;
    std::string content;
    std::vector<VersionView> rows;
};

void writeJson(JsonWriter& writer, const VersionsAnswer& answer) {
    writer.beginObject();
    writer.member("active", answer.summary.activeVersion);
    writer.member("content", answer.content);
    writer.member("layout_error", answer.summary.versionsError);
    writer.member("restart_pending", answer.summary.restartPending);
    writer.member("running", answer.summary.runningVersion);
    writer.key("versions");
    writer.beginArray();
    for (const VersionView& row : answer.rows) writeJson(writer, row);
    writer.endArray();
    writer.endObject();
}

// The folder and protocol checks that a version must pass before it may become active.
// `what` begins the messages: "version" or "active version".
bool checkActivatable(const fs::path& root, std::string_view what, std::string_view version, Response& res) {
    // `version` is a validated semver text here, so it names exactly one folder of `root`.
    const fs::path folder = root / version;
    if (!isDir(folder)) {
        writeError(res, 400, fmt::format("{} {} has no directory", what, version));
        return false;
    }
    if (Status protocol = checkVersionProtocol(folder); !protocol) {
        writeError(res, 409, fmt::format("{} {}: {}", what, version, protocol.error().message()));
        return false;
    }
    return true;
}

}  // namespace

void handleGetVersions(AdminServer& server, LogicRuntime& rt, const Request&, Response& res) {
    const fs::path root = rt.dir;
    VersionsAnswer answer{.summary = summarize(rt, server.summaries())};
    if (auto raw = readFile(root / versionsFileName)) answer.content = std::move(*raw);
    if (auto doc = loadVersions(root)) answer.rows = versionViews(root, *doc, answer.summary.runningVersion);
    writeJsonAnswer(res, answer);
}

void handlePutVersions(AdminServer& server, LogicRuntime&, const Request& req, Response& res) {
    auto content = readContentRequest(req);
    if (!content) return writeError(res, 400, content.error().message());
    auto doc = parseVersions(*content);
    if (!doc) return writeError(res, 400, doc.error().message());
    // Written under the lifecycle lock, so that a delete cannot be removing the folder meanwhile.
    auto locked = lockLogicOrAnswer(server, req, res);
    if (!locked) return;
    const std::string& dir = locked->rt->dir;
    if (!checkActivatable(dir, "active version", doc->active, res)) return;
    // Validated again under the folder's versions lock, so a concurrent writer cannot make the
    // stored file invalid.
    if (auto written = replaceVersions(dir, *content); !written) {
        return writeError(res, failureStatus(written.error(), 400), written.error().message());
    }
    writeNoContent(res);
}

// Under the lifecycle lock, so that a delete cannot be removing the folder meanwhile.
void handleActivateVersion(AdminServer&, LogicRuntime& rt, const Request& req, Response& res) {
    const std::string_view version = req.param("version");
    // The version comes from the request path: it reaches the file system only once it is
    // known to be a valid version text, which is always a single folder name.
    if (Status valid = validVersion(version); !valid) return writeError(res, 400, valid.error().message());
    if (!checkActivatable(rt.dir, "version", version, res)) return;
    if (Status activated = setActiveVersion(rt.dir, version); !activated) {
        return writeError(res, failureStatus(activated.error(), 400), activated.error().message());
    }
    writeNoContent(res);
}

// The logic's lifecycle lock is held so that a start cannot pick this version up between the read
// of the running version and the removal of its folder.
void handleDeleteVersion(AdminServer&, LogicRuntime& rt, const Request& req, Response& res) {
    Status removed = removeVersion(rt.dir, req.param("version"), rt.runningVersion());
    if (!removed) {
        if (removed.error().is(errVersionInUse())) return writeError(res, 409, errVersionInUse().message());
        return writeError(res, failureStatus(removed.error(), 400), removed.error().message());
    }
    writeNoContent(res);
}

}  // namespace kl
