#include "admin/admin_server.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "admin/change_endpoints.hpp"
#include "admin/console_routes.hpp"
#include "admin/file_endpoints.hpp"
#include "admin/lifecycle_endpoints.hpp"
#include "admin/observability_routes.hpp"
#include "admin/store_endpoints.hpp"
#include "admin/test_run_endpoint.hpp"
#include "admin/version_endpoints.hpp"
#include "http/router.hpp"
#include "logic/lifecycle.hpp"
#include "service/config.hpp"
#include "service/service_paths.hpp"

namespace kl {

namespace {

using AdminHandler = void (*)(AdminServer&, const Request&, Response&);

struct RouteEntry {
    std::string_view method;
    std::string_view pattern;
    AdminHandler handler;
    RouteOptions options;
};

// Lists and summaries answer on the I/O threads. Reads of files and stores run on the readers
// (each bounded in what it reads, but a disk can be slow); everything that waits for a script or
// a logic's task (start, stop, delete, refresh) or writes runs on the blocking workers, and test
// runs on their own, so that neither kind can keep a stop waiting.
constexpr RouteOptions quickRead{.kind = HandlerKind::quick, .bodyLimit = noBody};
constexpr RouteOptions fileRead{.kind = HandlerKind::read, .bodyLimit = noBody};
constexpr RouteOptions blockingAction{.kind = HandlerKind::blocking, .bodyLimit = noBody};
constexpr RouteOptions blockingWrite{.kind = HandlerKind::blocking, .bodyLimit = wholeBody};

// The route table, in the order the router tries it.
constexpr RouteEntry routeTable[] = {
    {"GET", "/logics", handleList, quickRead},
    {"POST", "/logics", handleCreate, blockingWrite},
    {"GET", "/logics/{name}", handleGet, quickRead},
    {"DELETE", "/logics/{name}", handleDelete, blockingAction},
    {"POST", "/logics/{name}/start", handleStart, blockingAction},
    {"POST", "/logics/{name}/stop", handleStop, blockingAction},
    {"GET", "/logics/{name}/config", handleGetConfig, fileRead},
    {"PUT", "/logics/{name}/config", handlePutConfig, blockingWrite},
    {"GET", "/logics/{name}/script", handleGetScript, fileRead},
    {"PUT", "/logics/{name}/script", handlePutScript, blockingWrite},
    {"GET", "/logics/{name}/logs", handleGetLogs, fileRead},
    {"GET", "/logics/{name}/readme", handleGetReadme, fileRead},
    {"GET", "/logics/{name}/versions", handleGetVersions, fileRead},
    {"PUT", "/logics/{name}/versions", handlePutVersions,
     {.kind = HandlerKind::blocking, .bodyLimit = versionsBodyLimit}},
    {"POST", "/logics/{name}/versions/{version}/activate", handleActivateVersion, blockingAction},
    {"DELETE", "/logics/{name}/versions/{version}", handleDeleteVersion, blockingAction},
    {"POST", "/logics/{name}/refresh", handleRefresh, blockingAction},
    {"GET", "/logics/{name}/store", handleGetStore, fileRead},
    {"DELETE", "/logics/{name}/store", handleDeleteStore, blockingAction},
    // Changing a running logic safely: try, save as a new version, reload, roll back.
    {"POST", "/logics/{name}/test", handleTestRun, {.kind = HandlerKind::testRun, .bodyLimit = testBodyLimit + 1}},
    {"POST", "/logics/{name}/versions", handleNewVersion, blockingWrite},
    {"POST", "/logics/{name}/reload", handleReload, blockingAction},
    {"GET", "/logics/{name}/history", handleGetHistory, fileRead},
    {"POST", "/logics/{name}/rollback", handleRollback, blockingAction},
};

}  // namespace

AdminServer::AdminServer(std::stop_token ctx_, std::string dir_, const LogicServices& services, LogicMap logics_)
    : ctx(std::move(ctx_)),
      dir(std::move(dir_)),
      hubLink(services.hub),
      reg(services.reg),
      ds(services.ds),
      defaultHookTimeoutMs(services.defaultHookTimeoutMs),
      memoryLimit(services.memoryLimit),
      maxEnvelopeBytes(services.maxEnvelopeBytes),
      logMaxBytes(services.logMaxBytes),
      storeLimitBytes(services.storeLimitBytes),
      testRunFolder(services.testRunFolder),
      logics(std::move(logics_)) {}

HttpLimits adminHttpLimits(const Config& config) {
    return HttpLimits{
        .header = std::chrono::milliseconds(config.adminHeaderTimeoutMs),
        .body = std::chrono::milliseconds(config.adminBodyTimeoutMs),
        .write = std::chrono::milliseconds(config.adminWriteTimeoutMs),
        .idle = std::chrono::milliseconds(config.adminIdleTimeoutMs),
    };
}

Result<std::unique_ptr<HttpServer>> listenAdmin(int port, const HttpLimits& limits) {
    HttpServerOptions options;
    options.limits = limits;
    return HttpServer::bind(port, options);
}

void AdminServer::serve(HttpServer& server) {
    auto router = std::make_shared<Router>();
    for (const RouteEntry& route : routeTable) {
        router->handle(
            route.method, route.pattern,
            [this, h = route.handler](const Request& req, Response& res) { h(*this, req, res); }, route.options);
    }
    addConsoleRoutes(*router);
    addObservabilityRoutes(*router, *this);
    server.serve(std::move(router));
}

void AdminServer::stopAll() {
    std::vector<std::shared_ptr<LogicRuntime>> running;
    {
        std::lock_guard lock(mu);
        for (const auto& [name, rt] : logics) {
            if (rt->status() == LogicStatus::running) running.push_back(rt);
        }
    }
    // The admin lock is free again. Every run is cancelled before any is waited for, so the
    // stops overlap: the whole takes about one hook call plus one on_stop, however many logics
    // run. Each lifecycle lock is held until its logic has stopped, keeping starts out.
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(running.size());
    for (const auto& rt : running) {
        held.emplace_back(rt->lifecycleMu);
        requestStop(*rt);
    }
    for (const auto& rt : running) stopLogic(*rt);
}

std::shared_ptr<LogicRuntime> AdminServer::get(std::string_view name) {
    std::lock_guard lock(mu);
    auto it = logics.find(std::string(name));
    return it == logics.end() ? nullptr : it->second;
}

std::optional<LockedLogic> AdminServer::lockLogic(std::string_view name) {
    auto rt = get(name);
    if (!rt) return std::nullopt;
    std::unique_lock lifecycle(rt->lifecycleMu);
    // A delete holds the same lock while it removes the name, so once we hold it the map
    // tells for certain whether this record is still the logic of that name.
    if (get(name) != rt) return std::nullopt;
    return LockedLogic{std::move(rt), std::move(lifecycle)};
}

std::string AdminServer::logicDir(std::string_view name) const { return joinPath(dir, std::string(name)); }

LogicServices AdminServer::services() const {
    return {hubLink,     reg,         ds, defaultHookTimeoutMs, memoryLimit, maxEnvelopeBytes,
            logMaxBytes, storeLimitBytes, testRunFolder};
}

void handleList(AdminServer& s, const Request&, Response& res) {
    std::vector<LogicSummary> summaries;
    {
        std::lock_guard lock(s.mu);
        summaries.reserve(s.logics.size());
        // The map iterates its names in ascending byte order.
        for (const auto& [name, rt] : s.logics) summaries.push_back(summarize(*rt));
    }
    writeJsonAnswer(res, summaries);
}

void handleGet(AdminServer& s, const Request& req, Response& res) {
    auto rt = s.get(req.param("name"));
    if (!rt) {
        writeError(res, 404, "unknown logic");
        return;
    }
    writeJsonAnswer(res, summarize(*rt));
}

}  // namespace kl
