#pragma once
// Starting many idle logics: the real service on a service folder with 1,000 logic folders
// that start at boot, timed from the spawn to its last "started" line, and its resident memory
// once it serves, against that of the same service with no logic.

#include <vector>

#include "devhub.hpp"
#include "report_table.hpp"

namespace kl::bench {

struct StartupPlan {
    int logics = 1000;
    int runs = 3;
};

Section runStartupBench(const Devhub& hub, const StartupPlan& plan);

}  // namespace kl::bench
