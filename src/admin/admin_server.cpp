#include "admin/admin_server.hpp"

#include <utility>
#include <vector>

#include "admin/file_endpoints.hpp"
#include "admin/lifecycle_endpoints.hpp"
#include "admin/router.hpp"
#include "admin/version_endpoints.hpp"
#include "logic/lifecycle.hpp"
#include "shell/service_paths.hpp"

namespace kl {

namespace {

using AdminHandler = void (*)(adminServer&, const Request&, Response&);

struct RouteEntry {
    std::string_view method;
    std::string_view pattern;
    AdminHandler handler;
};

// The route table, in the order the router tries it.
constexpr RouteEntry routeTable[] = {
    {"GET", "/logics", handleList},
    {"POST", "/logics", handleCreate},
    {"GET", "/logics/{name}", handleGet},
    {"DELETE", "/logics/{name}", handleDelete},
    {"POST", "/logics/{name}/start", handleStart},
    {"POST", "/logics/{name}/stop", handleStop},
    {"GET", "/logics/{name}/config", handleGetConfig},
    {"PUT", "/logics/{name}/config", handlePutConfig},
    {"GET", "/logics/{name}/script", handleGetScript},
    {"PUT", "/logics/{name}/script", handlePutScript},
    {"GET", "/logics/{name}/logs", handleGetLogs},
    {"GET", "/logics/{name}/readme", handleGetReadme},
    {"GET", "/logics/{name}/versions", handleGetVersions},
    {"PUT", "/logics/{name}/versions", handlePutVersions},
    {"POST", "/logics/{name}/versions/{version}/activate", handleActivateVersion},
    {"DELETE", "/logics/{name}/versions/{version}", handleDeleteVersion},
    {"POST", "/logics/{name}/refresh", handleRefresh},
};

}  // namespace

adminServer::adminServer(std::stop_token ctx_, std::string dir_, const logicServices& services, logicMap logics_)
    : ctx(std::move(ctx_)),
      dir(std::move(dir_)),
      conn(services.hub),
      reg(services.reg),
      ds(services.ds),
      defaultHookTimeoutMs(services.defaultHookTimeoutMs),
      memoryLimit(services.memoryLimit),
      maxEnvelopeBytes(services.maxEnvelopeBytes),
      logMaxBytes(services.logMaxBytes),
      logics(std::move(logics_)) {}

std::unique_ptr<adminServer> newAdminServer(std::stop_token ctx, std::string dir, const logicServices& services,
                                            logicMap logics) {
    return std::make_unique<adminServer>(std::move(ctx), std::move(dir), services, std::move(logics));
}

Result<std::unique_ptr<HttpServer>> adminServer::serve(int port) {
    auto router = std::make_shared<Router>();
    for (const RouteEntry& route : routeTable) {
        router->handle(route.method, route.pattern,
                       [this, h = route.handler](const Request& req, Response& res) { h(*this, req, res); });
    }
    return HttpServer::start(port, [router](Request& req, Response& res) { router->serve(req, res); });
}

void adminServer::stopAll() {
    std::vector<std::shared_ptr<logicRuntime>> running;
    {
        std::lock_guard lock(mu);
        for (const auto& [name, rt] : logics) {
            if (rt->status() == statusRunning) running.push_back(rt);
        }
    }
    // The admin lock is free again: each stop waits for a logic's task, which may take as long
    // as its on_stop hook.
    for (const auto& rt : running) {
        std::lock_guard lifecycle(rt->lifecycleMu);
        stopLogic(*rt, false);
    }
}

std::shared_ptr<logicRuntime> adminServer::get(std::string_view name) {
    std::lock_guard lock(mu);
    auto it = logics.find(std::string(name));
    return it == logics.end() ? nullptr : it->second;
}

std::optional<lockedLogic> adminServer::lockLogic(std::string_view name) {
    auto rt = get(name);
    if (!rt) return std::nullopt;
    std::unique_lock lifecycle(rt->lifecycleMu);
    // A delete holds the same lock while it removes the name, so once we hold it the map
    // tells for certain whether this record is still the logic of that name.
    if (get(name) != rt) return std::nullopt;
    return lockedLogic{std::move(rt), std::move(lifecycle)};
}

std::string adminServer::logicDir(std::string_view name) const { return joinPath(dir, std::string(name)); }

logicServices adminServer::services() const {
    return {conn, reg, ds, defaultHookTimeoutMs, memoryLimit, maxEnvelopeBytes, logMaxBytes};
}

void handleList(adminServer& s, const Request&, Response& res) {
    std::vector<logicSummary> summaries;
    {
        std::lock_guard lock(s.mu);
        summaries.reserve(s.logics.size());
        // The map iterates its names in ascending byte order.
        for (const auto& [name, rt] : s.logics) summaries.push_back(summarize(*rt));
    }
    writeJSON(res, summaries);
}

void handleGet(adminServer& s, const Request& req, Response& res) {
    auto rt = s.get(req.param("name"));
    if (!rt) {
        writeError(res, 404, "unknown logic");
        return;
    }
    writeJSON(res, summarize(*rt));
}

}  // namespace kl
