// What the store costs a handler call.
//
// BM_StoreHandler: three logics, each handling one envelope per round through the event loop's
// own dispatch (hook call, then the store's commit): one whose handler touches no store
// (bare_us), one that does one get and one set (store_us, committed with synchronous=FULL as
// every run does), and the same with synchronous=NORMAL (nosync_us), to show what syncing each
// commit costs. The rounds interleave the three, so a shared machine's drift hits all alike;
// store_x is store_us over bare_us. The store lives in the build's temporary folder, on the
// same disk as a logic's folder would be.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "logic/api/script_api.hpp"
#include "logic/event_loop.hpp"
#include "logic/live_sinks.hpp"
#include "logic/logic_runtime.hpp"
#include "logic/store/run_store.hpp"
#include "lua/hooks.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Whether each commit is synced to stable storage, as a run's are.
enum class Commits { synced, unsynced };

class BenchLogic {
public:
    BenchLogic(const char* handlerBody, Commits commits) {
        std::string pattern = (fs::temp_directory_path() / "kl-store-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        dir_ = pattern;
        rt_ = std::make_shared<kl::LogicRuntime>("bench", dir_.string(), kl::LogicConfig{}, kl::LogicServices{});
        run_ = std::move(
            *kl::LogicRun::prepare(*rt_, {}, 1s, std::make_unique<kl::LiveSinks>(*rt_, kl::LiveSinks::Routing::asTheLogic)));
        kl::StoreOptions options = kl::runStoreOptions(*rt_, 1s, kl::storePath(rt_->dir));
        options.syncEachCommit = commits == Commits::synced;
        run_->setStoreOptions(std::move(options));
        const std::string script =
            std::string("local s = Korvelund.store\nKorvelund.subscribe('t', function(e) ") + handlerBody + " end)\n";
        kl::HookResult loaded = kl::callHook(run_->lua(), 5s, [&](lua_State* L) {
            kl::registerKorvelundApi(L, *run_);
            if (luaL_loadstring(L, script.c_str()) != 0) lua_error(L);
            return 0;
        });
        if (!loaded.completed()) std::abort();
        envelope_.topic = "t";
        envelope_.payload = R"({"v":1})";
    }
    ~BenchLogic() {
        run_.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // One envelope through the handler; the wall time in microseconds.
    double handleOne() {
        const auto start = std::chrono::steady_clock::now();
        if (kl::dispatchEnvelope(*run_, envelope_)) std::abort();
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    }

private:
    fs::path dir_;
    std::shared_ptr<kl::LogicRuntime> rt_;
    std::unique_ptr<kl::LogicRun> run_;
    kl::Envelope envelope_;
};

constexpr const char* kGetAndSet = "local n = s.get('count') or 0 s.set('count', n + 1)";

void BM_StoreHandler(benchmark::State& state) {
    BenchLogic bare("local n = e.payload.v", Commits::synced);
    BenchLogic synced(kGetAndSet, Commits::synced);
    BenchLogic unsynced(kGetAndSet, Commits::unsynced);
    // The first call opens each store; it is not what a handler pays.
    synced.handleOne();
    unsynced.handleOne();
    double sums[3] = {0, 0, 0};
    for (auto _ : state) {
        sums[0] += bare.handleOne();
        sums[1] += synced.handleOne();
        sums[2] += unsynced.handleOne();
    }
    const double rounds = static_cast<double>(state.iterations());
    state.counters["bare_us"] = sums[0] / rounds;
    state.counters["store_us"] = sums[1] / rounds;
    state.counters["nosync_us"] = sums[2] / rounds;
    state.counters["store_x"] = sums[1] / sums[0];
}
BENCHMARK(BM_StoreHandler)->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
