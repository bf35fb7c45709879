// GET /logics with 100 logics, endpoint work only: each summary takes the runtime's figures and
// what the summary cache knows of the logic's folder, all under the admin lock, then the list is
// encoded. The HTTP round trip is measured by admin_http_bench.
//
// With nothing changed on disk the cache answers without a system call per logic; the cold runs
// show what a folder costs when it has changed: versions.yml read and parsed, the marker and the
// active folder tested, the watches set.

#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "admin/admin_server.hpp"
#include "admin/summary_cache.hpp"
#include "common/files/files.hpp"
#include "versions/versions_doc.hpp"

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
            const fs::path logic = root_ / name(i);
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
    static std::string name(int i) { return "logic-" + std::to_string(i); }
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
        const std::string name = LogicsFolder::name(i);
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
void BM_ListHundredHubLogics(benchmark::State& state) { listLogics(state, true); }
BENCHMARK(BM_ListHundredHubLogics)->Arg(100)->Unit(benchmark::kMicrosecond);

// Every folder as if it had changed: a cache of its own for each round.
void BM_ReadHundredChangedFolders(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    LogicsFolder folder(count, false);
    std::vector<std::string> roots;
    for (int i = 0; i < count; ++i) roots.push_back((folder.path() / LogicsFolder::name(i)).string());
    for (auto _ : state) {
        SummaryCache cache;
        auto lookup = cache.lookup();
        for (const std::string& root : roots) benchmark::DoNotOptimize(lookup.folder(root).activeVersion.data());
    }
}
BENCHMARK(BM_ReadHundredChangedFolders)->Arg(100)->Unit(benchmark::kMicrosecond);

void BM_ParseVersions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parseVersions(versionsText));
}
BENCHMARK(BM_ParseVersions);

}  // namespace
}  // namespace kl
