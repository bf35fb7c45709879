#pragma once
// GET /whoami: {"role":"admin"}, {"role":"read"} or, when the service has no tokens,
// {"role":"open"}. The console asks it to learn whether it needs a token and which controls the
// one it was given may use.

#include "http/http_message.hpp"

namespace kl {

class AdminServer;

void handleWhoami(AdminServer& server, const Request& req, Response& res);

}  // namespace kl
