/*
 * Answers an operator's probes by writing straight into the response it is given. Liveness
 * consults no state at all, while readiness and metrics gather theirs through the server: the hub
 * link, which may be null, and the logics. The per-logic handler receives its runtime already
 * resolved, so it has no not-found case.
 */
#include "admin/observability_endpoints.hpp"

#include "admin/admin_server.hpp"
#include "admin/logic_stats.hpp"
#include "admin/metrics_page.hpp"
#include "admin/readiness.hpp"
#include "http/answers.hpp"
#include "hub/hub_link.hpp"
#include "metrics/exposition.hpp"

namespace kl {

namespace http = boost::beast::http;

namespace {

bool hubConnected(const AdminServer& s) {
    const HubLink* hub = s.services().hub;
    // The null test comes first, so a service without a hub link counts as disconnected.
    return hub != nullptr && hub->metrics().connected.load(std::memory_order_relaxed);
}

}  // namespace

void handleHealthz(AdminServer&, const Request&, Response& res) {
    writeJsonAnswer(res, [](JsonWriter& w) {
        w.beginObject();
        w.member("status", "ok");
        w.endObject();
    });
}

void handleReadyz(AdminServer& s, const Request&, Response& res) {
    const Readiness readiness = readinessOf(hubConnected(s), s.logics(), s.services().ds);
    if (!readiness.ready()) res.status = 503;
    writeJsonAnswer(res, readiness);
}

void handleMetrics(AdminServer& s, const Request&, Response& res) {
    ServiceFigures figures;
    if (auto process = readProcessStats()) figures.process = *process;
    if (HubLink* hub = s.services().hub; hub != nullptr) {
        // Borrowed, not copied: the hub link's metrics must stay alive until the page is rendered
        // below.
        figures.hub = &hub->metrics();
        figures.outboundLength = hub->outbound().size();
    }
    for (const auto& rt : s.logics()) figures.logics.push_back({rt->name, rt->status(), rt->metrics->snapshot()});
    res.status = 200;
    res.headers.set(http::field::content_type, expositionContentType);
    res.body = renderMetrics(figures);
}

void handleStats(AdminServer&, LogicRuntime& rt, const Request&, Response& res) {
    writeJsonAnswer(res, statsOf(rt, coarseNow()));
}

}  // namespace kl
