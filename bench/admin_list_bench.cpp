// GET /logics with 100 logics, endpoint work only: every summary reads its logic's versions.yml
// and tests the Hub-installed marker on disk (summaries are never cached), all under the admin
// lock, then the list is encoded. The HTTP round trip is measured by admin_http_bench.
//
// The file system calls set the floor: open, read and close of versions.yml, then the marker
// and, without a marker, the active folder. The parse benches show what reading the text costs
// on its own, through the quick reader that summaries use and through the general YAML reader.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "admin/admin_server.hpp"
#include "common/files.hpp"
#include "versions/versions_doc.hpp"
#include "versions/versions_quick_read.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view versionsText =
    "# comment\nactive: 1.0.0\nversions:\n"
    "    - version: 1.0.0\n      installed_at: 2024-03-05T13:07:09Z\n"
    "      source: local\n      protocol: \"1.1\"\n";

class LogicsFolder {
public:
    LogicsFolder(int count, bool hubInstalled) {
        std::string pattern = (fs::temp_directory_path() / "kl-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        for (int i = 0; i < count; ++i) {
            const fs::path logic = root_ / ("logic-" + std::to_string(i));
            fs::create_directories(logic / "1.0.0");
            (void)writeFileAtomic(logic / "versions.yml", versionsText);
            (void)writeFileAtomic(logic / "1.0.0" / "manifest.json", R"({"protocol": "1.1"})");
            if (hubInstalled) (void)writeFileAtomic(logic / "1.0.0" / ".korvelund-module.json", "{}");
        }
    }
    ~LogicsFolder() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& path() const { return root_; }

private:
    fs::path root_;
};

void listLogics(benchmark::State& state, bool hubInstalled) {
    const int count = static_cast<int>(state.range(0));
    LogicsFolder folder(count, hubInstalled);
    const LogicServices services{};
    LogicMap logics;
    for (int i = 0; i < count; ++i) {
        const std::string name = "logic-" + std::to_string(i);
        LogicConfig cfg;
        cfg.description = "a logic for the benchmark";
        logics.emplace(name, std::make_shared<LogicRuntime>(name, (folder.path() / name).string(), cfg, services));
    }
    AdminServer server({}, folder.path().string(), services, std::move(logics));
    const Request req;
    for (auto _ : state) {
        Response res;
        handleList(server, req, res);
        benchmark::DoNotOptimize(res.body.data());
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ListHundredLogics(benchmark::State& state) { listLogics(state, false); }
BENCHMARK(BM_ListHundredLogics)->Arg(100)->Unit(benchmark::kMicrosecond);

// Versions installed from the Hub: the marker is found, so the folder needs no test of its own.
void BM_SummarizeHundredHubLogics(benchmark::State& state) { listLogics(state, true); }
BENCHMARK(BM_SummarizeHundredHubLogics)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ParseVersionsQuick(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(quickReadVersions(versionsText));
}
BENCHMARK(BM_ParseVersionsQuick);

void BM_ParseVersionsGeneral(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(readVersionsYaml(versionsText));
}
BENCHMARK(BM_ParseVersionsGeneral);

}  // namespace
}  // namespace kl
