/*
 * Times repeated GET /logics requests against one idle service and turns the median rate into a
 * report row. The service is started once and shared by the timed runs, each of which yields one
 * rate. A failure at any step becomes a failed row in the section, so the caller gets a printable
 * section either way.
 */
#include "admin_list_bench.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "figures.hpp"
#include "http_get_loop.hpp"
#include "logic_scripts.hpp"
#include "service_folder.hpp"

namespace kl::bench {

namespace {

using namespace std::chrono_literals;

constexpr double targetPerSecond = 2000;

// `bodyBytes` is an extra result: it keeps the answer size of the last run and is meaningful only
// on success. The first failing run discards the rates gathered before it.
Result<std::vector<double>> measure(const Devhub& hub, const AdminListPlan& plan, std::int64_t& bodyBytes) {
    auto service = startIdleService(hub.wsUrl(), plan.logics);
    if (!service) return std::unexpected(service.error());

    std::vector<double> rates;
    for (int run = 0; run < plan.runs; ++run) {
        auto result = getRepeatedly(service->folder->adminPort(), "/logics", plan.runTime);
        if (!result) return std::unexpected(result.error());
        // Divides by the time the run really took, not the planned one: 4,200 requests in 2.1 s
        // count as 2,000 per second.
        rates.push_back(static_cast<double>(result->requests) / result->seconds);
        bodyBytes = result->bodyBytes;
    }
    return rates;
}

}  // namespace

Section runAdminListBench(const Devhub& hub, const AdminListPlan& plan) {
    std::fprintf(stderr, "e2e_bench: GET /logics with %d logics, %d runs\n", plan.logics, plan.runs);
    const std::string name = fmt::format("GET /logics, {} logics, keep-alive", plan.logics);
    Section section{.title = "end-to-end admin API", .rows = {}};
    std::int64_t bodyBytes = 0;
    auto rates = measure(hub, plan, bodyBytes);
    if (!rates) {
        section.rows.push_back(failedRow(name, rates.error().message()));
        return section;
    }
    // With the default three runs this is the middle rate, so one disturbed run does not move the
    // result.
    const double rate = median(*rates);
    section.rows.push_back(Row{
        .name = name,
        .figure = formatCount(rate) + " req/s",
        .check = TargetCheck{formatCount(rate) + " req/s", ">= " + formatCount(targetPerSecond), rate >= targetPerSecond},
        .details = fmt::format("{} runs of {} s, answer {} bytes", rates->size(),
                               formatFixed(std::chrono::duration<double>(plan.runTime).count(), 0),
                               formatCount(static_cast<double>(bodyBytes)))});
    return section;
}

}  // namespace kl::bench
