#include "admin/admin_routes.hpp"

#include <algorithm>
#include <string_view>
#include <variant>

#include "admin/admin_server.hpp"
#include "admin/change_endpoints.hpp"
#include "admin/file_endpoints.hpp"
#include "admin/lifecycle_endpoints.hpp"
#include "admin/observability_endpoints.hpp"
#include "admin/store_endpoints.hpp"
#include "admin/test_run_endpoint.hpp"
#include "admin/version_endpoints.hpp"
#include "admin/whoami_endpoint.hpp"

namespace kl {

namespace {

// What the server does with a route's {name} before the handler runs, so that a name of no
// logic is answered the same way on every route.
enum class LogicLookup {
    none,    // nothing: the route names no logic, or reads its name its own way (refresh)
    found,   // hands the handler the logic of that name, or answers the unknown-logic 404
    locked,  // the same, with the logic's lifecycle lock held until the handler returns
};

using ServerHandler = void (*)(AdminServer&, const Request&, Response&);
using LogicHandler = void (*)(AdminServer&, LogicRuntime&, const Request&, Response&);

struct RouteEntry {
    std::string_view method;
    std::string_view pattern;
    LogicLookup lookup;
    std::variant<ServerHandler, LogicHandler> handler;  // a LogicHandler exactly when a logic is looked up
    RouteOptions options;
};

// Lists, summaries and figures answer on the I/O threads. Reads of files and stores run on the
// readers (each bounded in what it reads, but a disk can be slow); everything that waits for a
// script, a logic's task (start, stop, delete, refresh) or a lifecycle lock, or writes, runs on
// the blocking workers, and test runs on their own, so that neither kind can keep a stop waiting.
constexpr RouteOptions quickRead{.kind = HandlerKind::quick, .bodyLimit = noBody};
constexpr RouteOptions fileRead{.kind = HandlerKind::read, .bodyLimit = noBody};
constexpr RouteOptions blockingAction{.kind = HandlerKind::blocking, .bodyLimit = noBody};
constexpr RouteOptions blockingWrite{.kind = HandlerKind::blocking, .bodyLimit = wholeBody};

using enum LogicLookup;

// The route table, in the order the router tries it.
constexpr RouteEntry routeTable[] = {
    {"GET", "/logics", none, handleList, quickRead},
    {"POST", "/logics", none, handleCreate, blockingWrite},
    {"GET", "/logics/{name}", found, handleGet, quickRead},
    {"DELETE", "/logics/{name}", locked, handleDelete, blockingAction},
    {"POST", "/logics/{name}/start", locked, handleStart, blockingAction},
    {"POST", "/logics/{name}/stop", locked, handleStop, blockingAction},
    {"GET", "/logics/{name}/config", found, handleGetConfig, fileRead},
    {"PUT", "/logics/{name}/config", found, handlePutConfig, blockingWrite},
    {"GET", "/logics/{name}/script", found, handleGetScript, fileRead},
    {"PUT", "/logics/{name}/script", found, handlePutScript, blockingWrite},
    {"GET", "/logics/{name}/logs", found, handleGetLogs, fileRead},
    {"GET", "/logics/{name}/readme", found, handleGetReadme, fileRead},
    {"GET", "/logics/{name}/versions", found, handleGetVersions, fileRead},
    {"PUT", "/logics/{name}/versions", found, handlePutVersions,
     {.kind = HandlerKind::blocking, .bodyLimit = versionsBodyLimit}},
    {"POST", "/logics/{name}/versions/{version}/activate", locked, handleActivateVersion, blockingAction},
    {"DELETE", "/logics/{name}/versions/{version}", locked, handleDeleteVersion, blockingAction},
    {"POST", "/logics/{name}/refresh", none, handleRefresh, blockingAction},
    {"GET", "/logics/{name}/store", found, handleGetStore, fileRead},
    {"DELETE", "/logics/{name}/store", locked, handleDeleteStore, blockingAction},
    // Changing a running logic safely: try, save as a new version, reload, roll back.
    {"POST", "/logics/{name}/test", found, handleTestRun,
     {.kind = HandlerKind::testRun, .bodyLimit = testBodyLimit + 1}},
    {"POST", "/logics/{name}/versions", found, handleNewVersion, blockingWrite},
    {"POST", "/logics/{name}/reload", locked, handleReload, blockingAction},
    {"GET", "/logics/{name}/history", found, handleGetHistory, fileRead},
    {"POST", "/logics/{name}/rollback", locked, handleRollback, blockingAction},
    // Seeing the service from outside.
    {"GET", "/healthz", none, handleHealthz, quickRead},
    {"GET", "/readyz", none, handleReadyz, quickRead},
    {"GET", "/metrics", none, handleMetrics, quickRead},
    {"GET", "/logics/{name}/stats", found, handleStats, quickRead},
    {"GET", "/whoami", none, handleWhoami, quickRead},
};

// Whose token a route asks for when the service has tokens: the probes ask for none, so that a
// process manager or a load balancer needs no secret; a read (GET, and HEAD with it) the read or
// the admin token; anything that changes something, the admin token.
constexpr Access accessOf(const RouteEntry& route) {
    if (route.pattern == "/healthz" || route.pattern == "/readyz") return Access::anyone;
    return route.method == "GET" ? Access::read : Access::admin;
}

// A route hands its handler a logic exactly when the handler takes one, looks it up by a {name}
// segment, and waits for a lifecycle lock only on the workers.
constexpr bool isSound(const RouteEntry& route) {
    const bool takesLogic = std::holds_alternative<LogicHandler>(route.handler);
    if (takesLogic != (route.lookup != none)) return false;
    if (takesLogic && !route.pattern.contains("{name}")) return false;
    return route.lookup != locked || route.options.kind == HandlerKind::blocking;
}
static_assert(std::ranges::all_of(routeTable, isSound));

Handler bind(AdminServer& server, const RouteEntry& route) {
    AdminServer* s = &server;
    if (const auto* handler = std::get_if<ServerHandler>(&route.handler)) {
        return [s, h = *handler](const Request& req, Response& res) { h(*s, req, res); };
    }
    const LogicHandler h = std::get<LogicHandler>(route.handler);
    if (route.lookup == found) {
        return [s, h](const Request& req, Response& res) {
            const auto rt = s->get(req.param("name"));
            if (!rt) return answerUnknownLogic(res);
            h(*s, *rt, req, res);
        };
    }
    return [s, h](const Request& req, Response& res) {
        const auto held = lockLogicOrAnswer(*s, req, res);
        if (held) h(*s, *held->rt, req, res);
    };
}

}  // namespace

void addAdminRoutes(Router& router, AdminServer& server) {
    for (const RouteEntry& route : routeTable) {
        RouteOptions options = route.options;
        options.access = accessOf(route);
        router.handle(route.method, route.pattern, bind(server, route), options);
    }
}

std::vector<AdminRoute> adminRoutes() {
    std::vector<AdminRoute> routes;
    for (const RouteEntry& route : routeTable) routes.push_back({route.method, route.pattern, accessOf(route)});
    return routes;
}

}  // namespace kl
