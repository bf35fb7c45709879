#pragma once
// The admin API's route table: every route with where its handler runs, how much body it
// reads, and how it meets the logic its {name} names.

namespace kl {

class AdminServer;
class Router;

// Registers every admin route on `router`, its handlers bound to `server`.
void addAdminRoutes(Router& router, AdminServer& server);

}  // namespace kl
