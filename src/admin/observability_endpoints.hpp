#pragma once
// What lets an operator see the service from outside, on the admin port:
//   GET /healthz               200 {"status":"ok"} while the process serves (liveness);
//   GET /readyz                200 {"status":"ready"} when the hub link is up and every logic
//                              that should run runs, else 503 saying what is missing;
//   GET /metrics               every figure in the text exposition format 0.0.4;
//   GET /logics/{name}/stats   one logic's figures and last failures as JSON.
// All are quick routes, answered on the I/O threads from memory (and /proc/self), reading no
// logic's files.

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

void handleHealthz(AdminServer& server, const Request& req, Response& res);
void handleReadyz(AdminServer& server, const Request& req, Response& res);
void handleMetrics(AdminServer& server, const Request& req, Response& res);
void handleStats(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
