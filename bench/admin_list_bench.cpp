// GET /logics with 100 logics, endpoint work only: every summary reads its logic's versions.yml
// and tests the Hub-installed marker on disk (summaries are never cached), all under the admin
// lock, then the list is encoded. The HTTP round trip is measured by admin_http_bench.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "admin/admin_server.hpp"
#include "common/files.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

class LogicsFolder {
public:
    explicit LogicsFolder(int count) {
        std::string pattern = (fs::temp_directory_path() / "kl-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        for (int i = 0; i < count; ++i) {
            const fs::path logic = root_ / ("logic-" + std::to_string(i));
            fs::create_directories(logic / "1.0.0");
            (void)writeFileAtomic(logic / "versions.yml",
                                  "# comment\nactive: 1.0.0\nversions:\n"
                                  "    - version: 1.0.0\n      installed_at: 2024-03-05T13:07:09Z\n"
                                  "      source: local\n      protocol: \"1.1\"\n");
            (void)writeFileAtomic(logic / "1.0.0" / "manifest.json", R"({"protocol": "1.1"})");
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

void BM_ListHundredLogics(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LogicsFolder folder(count);
    const logicServices services{};
    logicMap logics;
    for (int i = 0; i < count; ++i) {
        const std::string name = "logic-" + std::to_string(i);
        LogicConfig cfg;
        cfg.Description = "a logic for the benchmark";
        logics.emplace(name, newLogicRuntime(name, (folder.path() / name).string(), cfg, services));
    }
    adminServer server({}, folder.path().string(), services, std::move(logics));
    const Request req;
    for (auto _ : state) {
        Response res;
        handleList(server, req, res);
        benchmark::DoNotOptimize(res.body.data());
    }
    state.counters["requests/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ListHundredLogics)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kl
