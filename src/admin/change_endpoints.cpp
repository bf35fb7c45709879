/*
 * Answers the requests that add a version to a logic, reload it, list its history and roll it
 * back. Helpers read the request, the versions and the history first and return either what to do
 * or the status and text of a refusal, so a refused request has written nothing. A new version
 * only changes files, while a rollback changes files and then reloads a running logic. The
 * rollback holds the versions lock for its file changes but not across the reload, and writes a
 * second time when that reload fails.
 */
#include "admin/change_endpoints.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "admin/admin_server.hpp"
#include "common/json/json_writer.hpp"
#include "http/answers.hpp"
#include "http/request_body.hpp"
#include "http/url_parts.hpp"
#include "logic/reload.hpp"
#include "versions/history.hpp"
#include "versions/local_versions.hpp"
#include "versions/manifest.hpp"
#include "versions/semver.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_lock.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace {

namespace fs = std::filesystem;

struct NewVersionRequest {
    std::optional<std::string> content;
    std::optional<std::string> from;
};

// Null counts as absent for both keys: {"content": null} fails with "content is required", while
// {"content": ""} passes and gives an empty script.
Result<NewVersionRequest> readNewVersionRequest(const Request& req) {
    static constexpr std::array<std::string_view, 2> keys{"content", "from"};
    NewVersionRequest request;
    Status read = readJsonBody(req.body, keys, request,
                               [](NewVersionRequest& r, std::size_t field, const JsonValue& value) -> Status {
                                   if (value.isNull()) return {};
                                   auto text = readString(value, keys[field]);
                                   // `field` is the key's index in `keys`, so the order of that
                                   // array decides which member is filled: 0 is content, 1 is
                                   // from.
                                   if (!text) return fail(text.error());
                                   (field == 0 ? r.content : r.from) = std::string(*text);
                                   return {};
                               });
    if (!read) return fail(read.error());
    if (!request.content) return fail("content is required");
    return request;
}

// The version a new version is forked from: `from` when it is listed and has its folder, else
// the active one. Fails with the status its answer needs.
struct SourceFailure {
    unsigned status;
    std::string message;
};

std::expected<std::string, SourceFailure> forkSource(const fs::path& root, const std::optional<std::string>& from) {
    auto doc = loadVersions(root);
    if (!from) {
        // A versions file that does not load stops only the default case, which needs its active
        // version. With `from` given, the listing check below is skipped and the folder alone
        // decides.
        if (!doc) return std::unexpected(SourceFailure{409, doc.error().message()});
        return doc->active;
    }
    // The text names a folder only once it is known to be a valid version.
    if (!isValidVersion(*from) || !isDir(root / *from) || (doc && !doc->has(*from))) {
        return std::unexpected(SourceFailure{404, "unknown version " + *from});
    }
    return *from;
}

void writeVersionAnswer(Response& res, std::string_view version) {
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginObject();
        writer.member("version", version);
        writer.endObject();
    });
}

// What a rollback will do, or why it cannot.
struct RollbackPlan {
    std::string to;
    std::uint64_t undoes = 0;
};

// Only reads, so the caller holds the versions lock from here through the write to keep the plan
// true. If the entry to undo records a change from 1.0.0 to 1.1.0, `to` becomes 1.0.0 and `undoes`
// that entry's line.
std::expected<RollbackPlan, SourceFailure> planRollback(const fs::path& root) {
    auto entries = readHistory(root);
    if (!entries) return std::unexpected(SourceFailure{500, entries.error().message()});
    auto target = rollbackTarget(*entries);
    if (!target || !target->from) {
        return std::unexpected(SourceFailure{409, "nothing to roll back to — the history holds no earlier version"});
    }
    const std::string& to = *target->from;
    if (!isValidVersion(to) || !isDir(root / to)) {
        return std::unexpected(SourceFailure{409, "cannot roll back to " + to + " — its folder is gone"});
    }
    // Checked here because a stopped logic is not reloaded, so no load would turn the version down
    // before it became active.
    if (Status protocol = checkVersionProtocol(root / to); !protocol) {
        return std::unexpected(SourceFailure{409, "version " + to + ": " + protocol.error().message()});
    }
    return RollbackPlan{to, target->line};
}

}  // namespace

// The runtime passed in goes unused: the logic is looked up again by name once the body is read,
// and the work is done on the one held under its lock.
void handleNewVersion(AdminServer& server, LogicRuntime&, const Request& req, Response& res) {
    auto request = readNewVersionRequest(req);
    if (!request) return writeError(res, 400, request.error().message());
    // Under the lifecycle lock: a delete cannot remove the folder meanwhile, and the history
    // lines of one logic come in the order of its changes.
    auto locked = lockLogicOrAnswer(server, req, res);
    if (!locked) return;
    const fs::path root = locked->rt->dir;
    auto source = forkSource(root, request->from);
    if (!source) return writeError(res, source.error().status, source.error().message);
    auto forked = forkLocalVersion(root, root / *source, locked->rt->config().runtime, *request->content);
    if (!forked) return writeError(res, 500, forked.error().message());
    res.status = 201;
    writeVersionAnswer(res, *forked);
}

void handleReload(AdminServer& server, LogicRuntime& rt, const Request&, Response& res) {
    if (rt.status() != LogicStatus::running) return writeError(res, 409, "logic is not running");
    if (Status reloaded = reloadLogic(server.ctx(), rt); !reloaded) {
        return writeError(res, 422, reloaded.error().message());
    }
    writeNoContent(res);
}

void handleGetHistory(AdminServer&, LogicRuntime& rt, const Request& req, Response& res) {
    constexpr int most = static_cast<int>(maxHistoryEntries);
    const int limit = countParameter(req.queryValue("limit"), most, most);
    auto entries = readHistory(rt.dir, static_cast<std::size_t>(limit));
    if (!entries) return writeError(res, 500, entries.error().message());
    writeJsonAnswer(res, [&](JsonWriter& writer) {
        writer.beginArray();
        // The entries come oldest first and are written backwards: with five changes and limit=2,
        // the answer holds the fifth, then the fourth.
        for (auto it = entries->rbegin(); it != entries->rend(); ++it) writeJson(writer, *it);
        writer.endArray();
    });
}

void handleRollback(AdminServer& server, LogicRuntime& rt, const Request&, Response& res) {
    const fs::path root = rt.dir;

    // The change is written with its history line, both under the versions lock; the reload
    // follows without it, as it waits on the old run.
    WrittenChange rollback;
    {
        VersionsLock held(root);
        auto plan = planRollback(root);
        if (!plan) return writeError(res, plan.error().status, plan.error().message);
        // The document itself is not used; loading it turns an unreadable versions file into a 409
        // before anything is written.
        if (auto doc = loadVersions(root); !doc) return writeError(res, 409, doc.error().message());
        auto written = rollBackTo(held, plan->to, plan->undoes);
        if (!written) return writeError(res, failureStatus(written.error(), 409), written.error().message());
        rollback = std::move(*written);
    }
    // With no run to replace, the change on disk is the whole rollback.
    if (rt.status() != LogicStatus::running) return writeNoContent(res);
    if (Status reloaded = reloadLogic(server.ctx(), rt); !reloaded) {
        // A rollback whose version fails to load leaves no trace but the reload's log line.
        std::string message = reloaded.error().message();
        // The lock was let go before the reload, so this second write takes it anew. `rollback` is
        // declared outside the first scope to carry what was written there to this point.
        VersionsLock held(root);
        // If this fails too, the answer stays 422 but its text holds both errors, the load error
        // first, since the active version may then not be the one that runs.
        if (Status undone = undoRollBack(held, rollback); !undone) {
            message += "; setting the active version back to " + rollback.activeBefore.value_or("") +
                       " failed: " + undone.error().message();
        }
        return writeError(res, 422, message);
    }
    writeNoContent(res);
}

}  // namespace kl
