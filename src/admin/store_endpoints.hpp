#pragma once
// The endpoints of a logic's store: read all of it, or empty it.

#include <cstddef>

#include "http/http_message.hpp"

namespace kl {

class AdminServer;
class LogicRuntime;

// Keys a GET of the store lists at most, and the bytes of JSON its answer takes at most; a
// larger store answers 413 with its figure.
inline constexpr std::size_t maxListedStoreKeys = 10'000;
inline constexpr std::size_t maxListedStoreBytes = std::size_t{64} << 20;

// GET /logics/{name}/store: 200, an object of every key with its value.
void handleGetStore(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);
// DELETE /logics/{name}/store: 204 once every key is gone; 409 while the logic runs.
void handleDeleteStore(AdminServer& server, LogicRuntime& rt, const Request& req, Response& res);

}  // namespace kl
