#pragma once
// The admin API's route table: every route with where its handler runs, how much body it
// reads, how it meets the logic its {name} names, and whose token it asks for.

#include <string_view>
#include <vector>

#include "http/router.hpp"

namespace kl {

class AdminServer;

// Registers every admin route on `router`, its handlers bound to `server`.
void addAdminRoutes(Router& router, AdminServer& server);

// A route of the table and whose token it asks for when the service has tokens.
struct AdminRoute {
    std::string_view method;
    std::string_view pattern;
    Access access;
};

// Every admin route, in the table's order.
std::vector<AdminRoute> adminRoutes();

}  // namespace kl
