#pragma once
// POST /logics/{name}/test: runs a script (default: the active version's) against sample
// envelopes in a fresh sandbox with the logic's configuration and limits, and answers what it
// would have done (logic/test_run.hpp).

#include <cstddef>

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// The largest body a test run takes; the route reads one byte more, to tell a longer body.
inline constexpr std::size_t testBodyLimit = std::size_t{1} << 20;

// 200 with the report; 404 for an unknown logic, 400 for a malformed body with the reason, 409
// when no script is given and the active version's cannot be read, 413 for a body over 1 MiB.
void handleTestRun(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
