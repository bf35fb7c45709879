#pragma once
// The endpoints that list a logic's versions with their state, replace its versions.yml,
// activate a version and delete one. None of them starts, stops or restarts the logic: a new
// active version runs from the logic's next start on.

#include <cstddef>

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// The body of PUT versions is read up to this many bytes; a longer one is cut and then fails
// as JSON.
inline constexpr std::size_t versionsBodyLimit = 1 << 20;

// GET /logics/{name}/versions: 200 with the versions answer.
void handleGetVersions(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// PUT /logics/{name}/versions: replaces versions.yml with the given text (body up to 1 MiB); 204.
void handlePutVersions(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// POST /logics/{name}/versions/{version}/activate: 204.
void handleActivateVersion(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// DELETE /logics/{name}/versions/{version}: 204.
void handleDeleteVersion(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
