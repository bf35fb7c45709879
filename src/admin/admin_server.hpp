#pragma once
// The admin server: the record that owns the logics map from the end of boot on, its routes,
// and its part in the service's start and shutdown.
//
// Locks, in the order they may be taken:
//   a runtime's lifecycleMu -> the admin lock `mu` -> a runtime's version lock / a versions lock.
// The admin lock guards the map and in-place replacement of a runtime's configuration; it is
// never held while waiting on a logic's task. A runtime's lifecycleMu makes the status check
// and the start, stop, delete or file write that follows it one step for that logic; it is the
// only lock held while a logic starts or stops.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "admin/logic_summary.hpp"
#include "common/error.hpp"
#include "http/answers.hpp"
#include "http/http_limits.hpp"
#include "http/http_message.hpp"
#include "http/http_server.hpp"
#include "logic/discovery.hpp"
#include "logic/logic_runtime.hpp"

namespace kl {

class HubLink;
struct Config;
class Registry;
class DesiredState;

// A logic held with its lifecycle lock, for a status check and the action that follows it.
struct LockedLogic {
    std::shared_ptr<LogicRuntime> rt;
    std::unique_lock<std::mutex> lifecycle;
};

class AdminServer {
public:
    AdminServer(std::stop_token ctx, std::string dir, const LogicServices& services, LogicMap logics);

    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    // Serves the admin routes on a listener from listenAdmin, on threads of the server's own.
    // The server's shutdown() is graceful and bounded.
    void serve(HttpServer& server);

    // Stops every running logic, all at once, and returns when all have ended: within about one
    // hook call plus one on_stop. The desired state is left as it is.
    void stopAll();

    // The runtime of `name`, or nullptr.
    std::shared_ptr<LogicRuntime> get(std::string_view name);

    // The runtime of `name` with its lifecycle lock held, or nullopt when the name is not in
    // the map once the lock is held (a delete that finished first removed it).
    std::optional<LockedLogic> lockLogic(std::string_view name);

    // The logic folder of `name`: `dir` joined with it, built the same way everywhere so that
    // one logic meets one versions lock.
    std::string logicDir(std::string_view name) const;

    // What every runtime built by the admin API shares with the rest of the service.
    LogicServices services() const;

    const std::stop_token ctx;   // the service token; logics started here run under it
    const std::string dir;       // the logics folder
    kl::HubLink* const hubLink;
    kl::Registry* const reg;
    kl::DesiredState* const ds;
    const std::int64_t defaultHookTimeoutMs;
    const std::size_t memoryLimit;  // per-logic interpreter memory, as at boot
    const std::size_t maxEnvelopeBytes;
    const std::size_t logMaxBytes;
    const std::size_t storeLimitBytes;
    const std::string testRunFolder;

    std::mutex mu;   // the admin lock
    LogicMap logics;  // guarded by mu
};

// Binds 127.0.0.1:`port` (0 picks a free one) for the admin API, each connection phase to be
// under `limits`, without serving yet: the service binds before it starts any logic, so that a
// port in use ends it before anything has run. Errors read "admin listen: ...".
[[nodiscard]] Result<std::unique_ptr<HttpServer>> listenAdmin(int port, const HttpLimits& limits = {});

// The limits the service configuration sets (admin_*_timeout_ms).
HttpLimits adminHttpLimits(const Config& config);

// Request handlers of this file's own routes (the lifecycle ones are in lifecycle_endpoints.hpp).
void handleList(AdminServer& s, const Request& req, Response& res);
void handleGet(AdminServer& s, const Request& req, Response& res);

}  // namespace kl
