/*
 * Registers the four GET routes as quick handlers and answers them from the admin server's state.
 * The liveness handler needs no server; the other three reach it through a captured pointer.
 * Readiness and metrics work on the list of runtimes that logicsOf copies, so reading each one's
 * status and figures happens after the server's lock is released.
 */
#include "admin/observability_routes.hpp"

#include "admin/admin_server.hpp"
#include "admin/logic_stats.hpp"
#include "admin/metrics_page.hpp"
#include "admin/readiness.hpp"
#include "http/answers.hpp"
#include "http/router.hpp"
#include "hub/hub_link.hpp"
#include "metrics/exposition.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

// The runtimes in the map, by name; the admin lock is held only while they are copied.
std::vector<std::shared_ptr<LogicRuntime>> logicsOf(AdminServer& s) {
    std::vector<std::shared_ptr<LogicRuntime>> logics;
    std::lock_guard lock(s.mu);
    logics.reserve(s.logics.size());
    // Copying the shared pointer keeps the runtime alive for the caller even if its entry leaves
    // the map once the lock is released.
    for (const auto& [name, rt] : s.logics) logics.push_back(rt);
    return logics;
}

bool hubConnected(const AdminServer& s) {
    // Relaxed order is enough because the flag is used by itself, not to publish other data.
    return s.hubLink != nullptr && s.hubLink->metrics.connected.load(std::memory_order_relaxed);
}

void handleHealthz(const Request&, Response& res) {
    writeJsonAnswer(res, [](JsonWriter& w) {
        w.beginObject();
        w.key("status");
        w.string("ok");
        w.endObject();
    });
}

void handleReadyz(AdminServer& s, const Request&, Response& res) {
    const Readiness readiness = readinessOf(hubConnected(s), logicsOf(s), s.ds);
    if (!readiness.ready()) res.status = 503;
    writeJsonAnswer(res, readiness);
}

void handleMetrics(AdminServer& s, const Request&, Response& res) {
    ServiceFigures figures;
    if (auto process = readProcessStats()) figures.process = *process;
    if (s.hubLink != nullptr) {
        figures.hub = &s.hubLink->metrics;
        figures.outboundLength = s.hubLink->outbound.size();
    }
    for (const auto& rt : logicsOf(s)) figures.logics.push_back({rt->name, rt->status(), rt->metrics->snapshot()});
    res.status = 200;
    res.headers.set(http::field::content_type, expositionContentType);
    res.body = renderMetrics(figures);
}

void handleStats(AdminServer& s, const Request& req, Response& res) {
    // Held for the whole handler, since the statistics are built from a reference to the runtime.
    auto rt = s.get(req.param("name"));
    if (!rt) return writeError(res, 404, "unknown logic");
    writeJsonAnswer(res, statsOf(*rt, coarseNow()));
}

}  // namespace

void addObservabilityRoutes(Router& router, AdminServer& server) {
    const RouteOptions quick{.kind = HandlerKind::quick, .bodyLimit = noBody};
    // The handlers store this pointer, so the server must outlive every request the router passes
    // to them.
    AdminServer* s = &server;
    router.handle("GET", "/healthz", handleHealthz, quick);
    router.handle("GET", "/readyz", [s](const Request& req, Response& res) { handleReadyz(*s, req, res); }, quick);
    router.handle("GET", "/metrics", [s](const Request& req, Response& res) { handleMetrics(*s, req, res); }, quick);
    router.handle("GET", "/logics/{name}/stats", [s](const Request& req, Response& res) { handleStats(*s, req, res); },
                  quick);
}

}  // namespace kl
