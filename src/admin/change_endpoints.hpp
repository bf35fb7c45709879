#pragma once
// The endpoints through which a change reaches a running logic safely: a new version from an
// edited script, a reload that switches to the active version only once it has loaded, the
// history of active versions, and a rollback that walks that history back.

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// POST /logics/{name}/versions {"content", "from"}: forks `from` (default the active version)
// into a new local version holding `content`, makes it active; 201 {"version"}. The running
// instance, if any, keeps its version until a reload or restart.
void handleNewVersion(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/reload: 204 once the active version runs in place of the old run; 409
// when the logic is not running; 422 with the load error, the old run untouched.
void handleReload(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// GET /logics/{name}/history[?limit=N]: 200, the history's newest entries, newest first: N of
// them (10,000 when absent or not a count, and at most 10,000).
void handleGetHistory(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/rollback: activates the version before the newest change not yet undone
// and reloads a running logic; 204. 409 when there is nothing to roll back to or its folder is
// gone; 422 when the logic runs and that version fails to load (the active version is set back).
void handleRollback(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
