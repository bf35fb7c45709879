#include "admin/admin_server.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "admin/admin_routes.hpp"
#include "admin/console_routes.hpp"
#include "admin/logic_summary.hpp"
#include "http/answers.hpp"
#include "http/router.hpp"
#include "logic/lifecycle.hpp"
#include "service/config.hpp"
#include "service/service_paths.hpp"

namespace kl {

AdminServer::AdminServer(std::stop_token ctx, std::string dir, const LogicServices& services, LogicMap logics)
    : ctx_(std::move(ctx)), dir_(std::move(dir)), services_(services), logics_(std::move(logics)) {}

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
    addAdminRoutes(*router, *this);
    addConsoleRoutes(*router);
    server.serve(std::move(router));
}

void AdminServer::stopAll() {
    std::vector<std::shared_ptr<LogicRuntime>> running;
    for (const auto& rt : logics()) {
        if (rt->status() == LogicStatus::running) running.push_back(rt);
    }
    // The admin lock is not held here. Every run is cancelled before any is waited for, so the
    // stops overlap: the whole takes about one hook call plus one on_stop, however many logics
    // run. Each lifecycle lock is held until its logic has stopped, keeping starts out.
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(running.size());
    for (const auto& rt : running) {
        held.push_back(rt->lockLifecycle());
        requestStop(*rt);
    }
    for (const auto& rt : running) stopLogic(*rt);
}

std::shared_ptr<LogicRuntime> AdminServer::get(std::string_view name) {
    std::lock_guard lock(mu_);
    auto it = logics_.find(std::string(name));
    return it == logics_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<LogicRuntime>> AdminServer::logics() {
    std::vector<std::shared_ptr<LogicRuntime>> all;
    std::lock_guard lock(mu_);
    all.reserve(logics_.size());
    for (const auto& [name, rt] : logics_) all.push_back(rt);
    return all;
}

LockedLogics AdminServer::lockLogics() { return LockedLogics{std::unique_lock(mu_), logics_}; }

std::optional<LockedLogic> AdminServer::lockLogic(std::string_view name) {
    auto rt = get(name);
    if (!rt) return std::nullopt;
    auto lifecycle = rt->lockLifecycle();
    // A delete holds the same lock while it removes the name, so once we hold it the map
    // tells for certain whether this record is still the logic of that name.
    if (get(name) != rt) return std::nullopt;
    return LockedLogic{std::move(rt), std::move(lifecycle)};
}

void AdminServer::replaceConfig(LogicRuntime& rt, LogicConfig cfg) {
    std::lock_guard lock(mu_);
    rt.setConfig(std::move(cfg));
}

std::string AdminServer::logicDir(std::string_view name) const { return joinPath(dir_, std::string(name)); }

void answerUnknownLogic(Response& res) { writeError(res, 404, "unknown logic"); }

std::optional<LockedLogic> lockLogicOrAnswer(AdminServer& server, const Request& req, Response& res) {
    auto locked = server.lockLogic(req.param("name"));
    if (!locked) answerUnknownLogic(res);
    return locked;
}

void handleList(AdminServer& s, const Request&, Response& res) {
    std::vector<LogicSummary> summaries;
    {
        LockedLogics held = s.lockLogics();
        auto folders = s.summaries().lookup();
        summaries.reserve(held.logics.size());
        // The map iterates its names in ascending byte order.
        for (const auto& [name, rt] : held.logics) summaries.push_back(summarize(*rt, folders));
    }
    writeJsonAnswer(res, summaries);
}

void handleGet(AdminServer& s, LogicRuntime& rt, const Request&, Response& res) {
    writeJsonAnswer(res, summarize(rt, s.summaries()));
}

}  // namespace kl
