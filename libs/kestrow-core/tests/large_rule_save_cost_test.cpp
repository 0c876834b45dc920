#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "manager_test_support.hpp"

// Not a test: bench/large_rule_save_bench.sh runs it. With one forward rule of LARGE_RULE_MIB
// (default 8) stored, it times saves of another, small rule through the manager (store and engine),
// and one refresh of the rule poller, and prints the median and slowest of each.
namespace kestrow::core {
namespace {

using testing::IoThreads;
using testing::TempDir;

class BenchInstanceLock final : public InstanceLockInterface {
  public:
    utils::Result<void> acquire(std::uint16_t, std::string_view) override { return {}; }
    utils::Result<void> release() override { return {}; }
    utils::Result<void> force_release() override { return {}; }
    std::optional<LockInfo> check_existing() const override { return std::nullopt; }
    bool is_port_owned_by_kestrow(std::uint16_t) const override { return false; }
};

struct SpreadMs {
    double median;
    double slowest;
};

template <class Step>
SpreadMs time_steps(int count, const Step& step) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        step(i);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

rules::forward_config::ForwardRuleConfig bench_rule(std::string id, std::string description) {
    rules::forward_config::ForwardRuleConfig rule;
    rule.id = std::move(id);
    rule.enabled = true;
    rule.description = std::move(description);
    return rule;
}

TEST(LargeRuleSaveCost, DISABLED_Milliseconds) {
    const char* mib_text = std::getenv("LARGE_RULE_MIB");
    const std::size_t mib = mib_text ? std::strtoul(mib_text, nullptr, 10) : 8;
    TempDir home;
    const auto data_file = home.path() / ".kestrow" / "kestrow.dat";
    auto store = config_store::ConfigStore::create(data_file, data_file.parent_path()).value();
    IoThreads io;
    ProxyManagerDeps deps;
    deps.config_store = store;
    deps.metrics = std::make_shared<metrics::Metrics>();
    deps.instance_lock = std::make_shared<BenchInstanceLock>();
    deps.process_type = "bench";
    deps.body_cache_path = home.path() / ".kestrow" / "body_cache";
    deps.hooks_factory = [](SessionEventSender, auto, auto, auto) -> std::shared_ptr<SessionHooks> {
        return std::make_shared<testing::ConnectionRecordingHooks>();
    };
    auto manager = io.run(ProxyManager::from_deps(ProxyConfig{}, std::move(deps))).value();

    ASSERT_TRUE(io.run(manager->save_forward_rule_config(bench_rule("large", std::string(mib << 20, 'd')))));
    const auto saves = time_steps(7, [&](int i) {
        ASSERT_TRUE(
            io.run(manager->save_forward_rule_config(bench_rule("small", fmt::format("save {}", i)))));
    });
    const auto refreshes = time_steps(7, [&](int) {
        io.run(ProxyManager::refresh_forward_rules_from_store(store, manager->rule_engine(),
                                                              manager->forward_rules_hash()));
    });
    std::printf("rule of %zu MiB stored, data file %ju bytes\n", mib,
                static_cast<std::uintmax_t>(std::filesystem::file_size(data_file)));
    std::printf("save of a small rule: median %.1f ms, slowest %.1f ms\n", saves.median, saves.slowest);
    std::printf("full poller refresh:  median %.1f ms, slowest %.1f ms\n", refreshes.median,
                refreshes.slowest);
}

}  // namespace
}  // namespace kestrow::core
