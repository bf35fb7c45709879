#pragma once
// The endpoints that read and edit a logic's files: config.yml, the active version's script
// and README.md, and the tail of logs.txt. Writes go through a temporary file and a rename,
// so a reader never sees half a file. A script of a version installed from the Hub is never
// written in place: it is saved as a new local version when the caller asks for that.

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// GET /logics/{name}/config: 200 {"content"}.
void handleGetConfig(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// PUT /logics/{name}/config: checks the YAML, writes it byte for byte, replaces the in-memory
// configuration; 204.
void handlePutConfig(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// GET /logics/{name}/script[?version=V]: 200 {"content", "immutable" ("true"/"false"), "version"}
// of the active version, or of V when versions.yml lists it; 400 for an invalid V, 404
// "unknown version V" for one it does not list.
void handleGetScript(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// PUT /logics/{name}/script[?as_new_version=1]: 204 when written in place, 200 {"version"}
// when a Hub-installed version was forked into a new local one.
void handlePutScript(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// GET /logics/{name}/logs[?tail=N]: 200 {"content", "truncated"}.
void handleGetLogs(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// GET /logics/{name}/readme: 200 {"content"}, empty when there is no README.md; at most its
// first 1 MiB, with a line saying so when it is longer.
void handleGetReadme(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
