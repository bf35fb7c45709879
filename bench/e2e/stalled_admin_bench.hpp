#pragma once
// GET /logics on the real service with 100 idle logics while thousands of admin clients sit
// stalled in the middle of their requests: the answer time, each request on a connection of
// its own, against the same measured without the stalled clients; and what the stalled
// clients cost the service in threads and resident memory.

#include "devhub.hpp"
#include "report_table.hpp"

namespace kl::bench {

struct StalledAdminPlan {
    int logics = 100;
    int stalled = 5000;
    int requests = 50;  // timed GETs with and without the stalled clients each
};

Row runStalledAdminBench(const Devhub& hub, const StalledAdminPlan& plan);

}  // namespace kl::bench
