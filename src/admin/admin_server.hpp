#pragma once
// The admin server: the record that owns the logics map from the end of boot on, its routes
// (admin_routes.hpp), and its part in the service's start and shutdown.
//
// Threads: the main thread builds the server, calls serve() once the boot starts are done and
// stopAll() at shutdown. Route handlers call the rest: quick ones on the HTTP server's I/O
// threads, blocking ones on its workers. A quick handler never waits for a lifecycle lock.
//
// Locks, in the order they may be taken:
//   a runtime's lifecycle lock -> the admin lock `mu` -> a runtime's version lock / a versions lock.
// The admin lock guards the map and in-place replacement of a runtime's configuration; it is
// never held while waiting on a logic's task. A runtime's lifecycle lock makes the status check
// and the start, stop, delete or file write that follows it one step for that logic; it is the
// only lock held while a logic starts or stops.

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "admin/summary_cache.hpp"
#include "common/error.hpp"
#include "http/http_limits.hpp"
#include "http/http_message.hpp"
#include "http/http_server.hpp"
#include "logic/discovery.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

struct Config;

// A logic held with its lifecycle lock, for a status check and the action that follows it.
struct LockedLogic {
    std::shared_ptr<LogicRuntime> rt;
    std::unique_lock<std::mutex> lifecycle;
};

// The logics map with the admin lock held, for as long as this lives.
struct LockedLogics {
    std::unique_lock<std::mutex> lock;
    LogicMap& logics;
};

class AdminServer {
public:
    // Main thread, at the end of boot: from here on the server owns `logics`.
    AdminServer(std::stop_token ctx, std::string dir, const LogicServices& services, LogicMap logics);

    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    // Main thread, once: serves the admin routes on a listener from listenAdmin, on threads of
    // the server's own. The server's shutdown() is graceful and bounded.
    void serve(HttpServer& server);

    // Main thread, at shutdown: stops every running logic, all at once, and returns when all
    // have ended: within about one hook call plus one on_stop. The desired state is left as it is.
    void stopAll();

    // The rest may be called on any thread.

    // The service token; logics started here run under it.
    const std::stop_token& ctx() const { return ctx_; }
    // What every runtime built by the admin API shares with the rest of the service.
    const LogicServices& services() const { return services_; }
    // The logic folder of `name`: the logics folder joined with it, built the same way everywhere
    // so that one logic meets one versions lock.
    std::string logicDir(std::string_view name) const;

    // The runtime of `name`, or nullptr.
    std::shared_ptr<LogicRuntime> get(std::string_view name);
    // Every runtime in the map, in ascending byte order of their names.
    std::vector<std::shared_ptr<LogicRuntime>> logics();

    // The runtime of `name` with its lifecycle lock held, or nullopt when the name is not in
    // the map once the lock is held (a delete that finished first removed it). Waits while the
    // logic starts or stops: workers and the main thread only.
    std::optional<LockedLogic> lockLogic(std::string_view name);

    // Puts `cfg` in force for `rt` under the admin lock, so that it never interleaves with a
    // refresh or a listing.
    void replaceConfig(LogicRuntime& rt, LogicConfig cfg);

    // The map under the admin lock: the one way to list, add or remove logics, so that a create,
    // refresh or delete does its files and its change of the map as one step. Held briefly, never
    // while waiting on a logic's task; the map is not used once the lock is let go.
    LockedLogics lockLogics();

    // What the logic summaries read from the logic folders.
    SummaryCache& summaries() { return summaries_; }

private:
    const std::stop_token ctx_;
    const std::string dir_;  // the logics folder
    const LogicServices services_;

    std::mutex mu_;     // the admin lock
    LogicMap logics_;   // guarded by mu_
    SummaryCache summaries_;  // locks itself, after the admin lock when both are held
};

// The one answer to a path whose {name} names no logic: 404 "unknown logic".
void answerUnknownLogic(Response& res);

// For a handler that found its logic without the lifecycle lock and takes it only now, after
// reading its body (a large one must not hold up a stop): the logic of {name} with its lock
// held, or nullopt once the unknown-logic 404 is answered (a delete finished meanwhile).
std::optional<LockedLogic> lockLogicOrAnswer(AdminServer& server, const Request& req, Response& res);

// Binds 127.0.0.1:`port` (0 picks a free one) for the admin API, each connection phase to be
// under `limits`, without serving yet: the service binds before it starts any logic, so that a
// port in use ends it before anything has run. Errors read "admin listen: ...".
[[nodiscard]] Result<std::unique_ptr<HttpServer>> listenAdmin(int port, const HttpLimits& limits = {});

// The limits the service configuration sets (admin_*_timeout_ms).
HttpLimits adminHttpLimits(const Config& config);

// GET /logics: 200, the summary of every logic, by name.
void handleList(AdminServer& s, const Request& req, Response& res);
// GET /logics/{name}: 200, the logic's summary.
void handleGet(AdminServer& s, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
