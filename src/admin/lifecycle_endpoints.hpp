#pragma once
// The endpoints that change which logics exist and whether they run: create, delete, start,
// stop and refresh. The status check and the action that follows it run under the logic's
// lifecycle lock, so two requests on one logic never make it run twice or keep running after
// its folder was removed.

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// POST /logics {"name", "description", "extension"}: writes the folder, config.yml, an empty
// logs.txt and the first local version; 201 with the new logic's summary. Not started.
void handleCreate(AdminServer& server, const Request& req, Response& res);
// DELETE /logics/{name}: a logic that is not running leaves the map and loses its folder; 204.
void handleDelete(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/start: 204 once the script's top level has run and the task started.
void handleStart(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/stop: 204 once the logic's task has ended; records "stopped".
void handleStop(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/refresh: (re)reads the folder's config.yml into the map; 200 with the summary.
void handleRefresh(AdminServer& server, const Request& req, Response& res);

}  // namespace kl
