#pragma once
// GET /logics on the real service with 100 idle logics, over one keep-alive connection on
// loopback: requests per second, the median of a few timed runs.

#include "devhub.hpp"
#include "report_table.hpp"

namespace kl::bench {

struct AdminListPlan {
    int logics = 100;
    int runs = 3;
    std::chrono::milliseconds runTime{2000};
};

Section runAdminListBench(const Devhub& hub, const AdminListPlan& plan);

}  // namespace kl::bench
