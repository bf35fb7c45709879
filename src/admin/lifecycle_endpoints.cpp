#include "admin/lifecycle_endpoints.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "admin/admin_server.hpp"
#include "admin/logic_summary.hpp"
#include "common/files/files.hpp"
#include "common/text.hpp"
#include "common/files/whole_folders.hpp"
#include "http/answers.hpp"
#include "http/request_body.hpp"
#include "logic/lifecycle.hpp"
#include "logic/logic_name.hpp"
#include "service/file_names.hpp"
#include "service/logic_config.hpp"
#include "versions/local_versions.hpp"
#include "versions/versions_file.hpp"
#include "versions/versions_ops.hpp"

namespace kl {

namespace fs = std::filesystem;

namespace {

// A name becomes one folder under the logics folder: it holds no separator of either kind and
// no dot (so it is neither "." nor ".." nor a hidden folder).
bool hasSeparatorOrDot(std::string_view name) { return name.find_first_of("/\\.") != std::string_view::npos; }

struct CreateRequest {
    std::string name;
    std::string description;
    std::string extension;
};

Result<CreateRequest> readCreateRequest(const Request& req) {
    static constexpr std::array<std::string_view, 3> keys{"name", "description", "extension"};
    auto fields = readJsonTextFields(req.body, keys);
    if (!fields) return fail(fields.error());
    return CreateRequest{std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2])};
}

// The script runtime a create asks for: trimmed, one leading "." dropped, "lua" when empty.
std::string requestedExtension(std::string_view extension) {
    std::string_view ext = trimSpace(extension);
    if (ext.starts_with('.')) ext.remove_prefix(1);
    return ext.empty() ? std::string("lua") : std::string(ext);
}

bool fileIsAbsent(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// The failure of a create, with the status its answer needs.
struct CreateFailure {
    unsigned status;
    std::string message;
};

// The config.yml of a folder that has none: the request's description, the trimmed name and
// the runtime.
Result<LogicConfig> writeFreshConfig(const fs::path& path, const CreateRequest& request, std::string_view name,
                                     std::string_view ext) {
    LogicConfig cfg;
    cfg.name = std::string(name);
    cfg.description = request.description;
    cfg.runtime = std::string(ext);
    if (Status written = writeFileAtomic(path, writeLogicConfig(cfg)); !written) return fail(written.error());
    return cfg;
}

// An adopted folder keeps its log: the old lines stay, and the next start line follows them.
// Anything else where the log goes (a folder, say) is left to the write to report.
Status ensureLogFile(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return {};
    return writeFileAtomic(path, "");
}

// The files of a logic being created: its folder, config.yml, logs.txt and first version. A
// config.yml found in the folder is adopted as it stands; one that does not load is no reason to
// refuse: the logic is listed with the error, as at boot, and PUT config mends it.
std::expected<Result<LogicConfig>, CreateFailure> createFiles(const std::string& folder, const CreateRequest& request,
                                                              const std::string& name, const std::string& ext) {
    if (Status made = makeFolders(folder); !made) return std::unexpected(CreateFailure{500, made.error().message()});
    const fs::path configPath = fs::path(folder) / configFileName;
    const bool adopting = !fileIsAbsent(configPath);
    auto cfg = adopting ? loadLogicConfig(configPath) : writeFreshConfig(configPath, request, name, ext);
    if (!cfg && !adopting) return std::unexpected(CreateFailure{500, cfg.error().message()});
    if (Status log = ensureLogFile(fs::path(folder) / logFileName); !log) {
        return std::unexpected(CreateFailure{500, log.error().message()});
    }
    const std::string description = cfg ? cfg->description : std::string();
    if (Status version = createLocalVersion(folder, name, description, ext); !version) {
        return std::unexpected(CreateFailure{500, version.error().message()});
    }
    return cfg;
}

// Steps of a create that run under the admin lock: the files on disk, then the map.
std::expected<std::shared_ptr<LogicRuntime>, CreateFailure> createLocked(AdminServer& s, LockedLogics& held,
                                                                         const CreateRequest& request,
                                                                         const std::string& name,
                                                                         const std::string& ext) {
    if (held.logics.contains(name)) {
        return std::unexpected(CreateFailure{409, "a logic named " + name + " already exists"});
    }
    const std::string folder = s.logicDir(name);
    // A failed create takes away the folder it made, so that no half logic is found at the next
    // boot; a folder that was there before (an adoption) stays.
    const bool adopting = isDir(folder);
    auto cfg = createFiles(folder, request, name, ext);
    if (!cfg) {
        if (!adopting) (void)removeTree(folder);
        return std::unexpected(cfg.error());
    }
    auto rt = std::make_shared<LogicRuntime>(name, folder, std::move(*cfg), s.services());
    held.logics.emplace(name, rt);
    return rt;
}

}  // namespace

void handleCreate(AdminServer& s, const Request& req, Response& res) {
    auto request = readCreateRequest(req);
    if (!request) {
        writeError(res, 400, request.error().message());
        return;
    }
    const std::string name(trimSpace(request->name));
    if (name.empty()) {
        writeError(res, 400, "name is required");
        return;
    }
    if (hasSeparatorOrDot(name)) {
        writeError(res, 400, "name must not contain path separators or dots");
        return;
    }
    if (auto why = unfitNameReason(name)) {
        writeError(res, 400, *why);
        return;
    }
    const std::string ext = requestedExtension(request->extension);
    if (ext != "lua") {
        writeError(res, 400, fmt::format("unsupported extension {} — only \"lua\" is implemented this cycle", quote(ext)));
        return;
    }

    // Held until the answer is written, so that a listing never shows a logic half created.
    LockedLogics held = s.lockLogics();
    auto created = createLocked(s, held, *request, name, ext);
    if (!created) {
        writeError(res, created.error().status, created.error().message);
        return;
    }
    res.status = 201;
    writeJsonAnswer(res, summarize(**created, s.summaries()));
}

// The lifecycle lock keeps a start out until the folder is gone and the name unknown.
void handleDelete(AdminServer& s, LogicRuntime& rt, const Request&, Response& res) {
    if (rt.status() == LogicStatus::running) {
        writeError(res, 409, "logic is running — stop it before deleting");
        return;
    }
    // The folder goes while the admin lock is still held: a create or refresh of the same name
    // waiting behind it then finds no folder, rather than writing one that this removal would
    // then take away from under a new logic.
    LockedLogics held = s.lockLogics();
    held.logics.erase(rt.name);
    if (Status removed = removeTree(rt.dir); !removed) {
        writeError(res, 500, removed.error().message());
        return;
    }
    writeNoContent(res);
}

void handleStart(AdminServer& s, LogicRuntime& rt, const Request&, Response& res) {
    if (rt.status() == LogicStatus::running) {
        writeError(res, 409, "logic is already running");
        return;
    }
    if (Status started = startAndReport(s.ctx(), rt); !started) {
        writeError(res, 500, started.error().message());
        return;
    }
    writeNoContent(res);
}

void handleStop(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    if (rt.status() != LogicStatus::running) {
        writeError(res, 409, "logic is not running");
        return;
    }
    if (Status stopped = stopAndRecord(rt); !stopped) {
        writeError(res, 500, stopped.error().message());
        return;
    }
    writeNoContent(res);
}

void handleRefresh(AdminServer& s, const Request& req, Response& res) {
    const std::string name(req.param("name"));
    if (name.empty() || hasSeparatorOrDot(name)) {
        writeError(res, 400, "invalid logic name");
        return;
    }
    if (auto why = unfitNameReason(name)) {
        writeError(res, 400, *why);
        return;
    }
    // Everything from the folder check on runs under the admin lock, which a delete holds while
    // it removes the folder: a refresh then finds the folder whole or not at all, and its
    // reconcile never writes a versions.yml into a folder that is being removed.
    LockedLogics held = s.lockLogics();
    const std::string folder = s.logicDir(name);
    if (!isDir(folder)) {
        answerUnknownLogic(res);
        return;
    }
    auto cfg = loadLogicConfig(fs::path(folder) / configFileName);
    if (!cfg && cfg.error().isNotFound()) {
        writeError(res, 400, cfg.error().wrap(configFileName).message());
        return;
    }
    // A versions file that does not read shows in the summary below, as it does at boot; so
    // does a config.yml that does not load, which leaves the logic listed and mendable.
    (void)reconcileWithHistory(folder);

    std::shared_ptr<LogicRuntime> rt;
    if (auto it = held.logics.find(name); it != held.logics.end()) {
        rt = it->second;
        if (cfg) {
            rt->setConfig(std::move(*cfg));
        } else {
            rt->setConfigError(std::move(cfg.error()));
        }
    } else {
        rt = std::make_shared<LogicRuntime>(name, folder, std::move(cfg), s.services());
        held.logics.emplace(name, rt);
    }
    writeJsonAnswer(res, summarize(*rt, s.summaries()));
}

}  // namespace kl
