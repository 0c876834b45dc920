#pragma once

#include <future>
#include <memory>
#include <stdexcept>

#include <boost/asio/co_spawn.hpp>

#include "kestrow/commands/router_factory.hpp"
#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/platform/instance_lock.hpp"
#include "kestrow/platform/procfs_process_lookup.hpp"
#include "kestrow/test_support/ports.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "router_test_support.hpp"

namespace kestrow::commands::testing {

// The application state around a real proxy manager on a free loopback port, in a temporary home.
class RouterWithState {
  public:
    // `system_proxy` stands in for the system's proxy settings (none: the platform's).
    explicit RouterWithState(std::shared_ptr<SystemProxyControl> system_proxy = nullptr) {
        namespace asio = boost::asio;
        store = core::config_store::ConfigStore::create(data_file(), data_file().parent_path()).value();
        core::ProxyManagerDeps deps;
        deps.config_store = store;
        deps.metrics = std::make_shared<metrics::Metrics>();
        deps.instance_lock = platform::InstanceLock::create().value();
        deps.process_type = "test";
        deps.body_cache_path = home_.path() / ".kestrow" / "body_cache";
        deps.event_sender = events_;
        deps.hooks_factory = [](core::SessionEventSender events, auto sessions, auto connections,
                                auto metrics) {
            auto persistence = std::make_shared<core::SessionPersistence>(
                core::SessionPersistence(std::move(sessions), std::move(connections))
                    .with_event_broadcaster(events));
            return std::static_pointer_cast<core::SessionHooks>(core::SessionHooksHandler::create(
                std::move(events), std::move(persistence), std::move(metrics),
                {.process_lookup = platform::lookup_client_process}));
        };
        core::ProxyConfig config;
        config.host = "127.0.0.1";
        config.port = port;
        std::promise<utils::Result<std::unique_ptr<core::ProxyManager>>> built;
        asio::co_spawn(runtime_.io(), core::ProxyManager::from_deps(std::move(config), std::move(deps)),
                       [&built](std::exception_ptr, auto result) { built.set_value(std::move(result)); });
        auto manager = built.get_future().get();
        if (!manager) {
            throw std::runtime_error(manager.error().to_string());
        }
        state = std::make_shared<ProxyState>(
            ProxyState{std::make_shared<LockedProxyManager>(std::move(*manager)), events_,
                       utils::Broadcast<platform::SystemProxyStatus>(64),
                       std::make_shared<core::breakpoint::BreakpointManager>(5), store, system_proxy});
        router = make_command_router(RouterEnvironment{runtime_.io().get_executor(), state, app});
    }

    ~RouterWithState() { (void)invoke(*router, "stop_proxy", utils::Json::object()); }

  private:
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    TestRuntime runtime_;
    core::SessionEventSender events_{1000};

  public:
    std::filesystem::path data_file() const { return home_.path() / ".kestrow" / "kestrow.dat"; }
    std::shared_ptr<core::config_store::ConfigStoreInterface> store;
    std::uint16_t port = test_support::free_port_run(10);
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<ProxyState> state;
    std::unique_ptr<CommandRouter> router;
};

class RouterWithoutState {
  public:
    RouterWithoutState()
        : router(make_command_router(RouterEnvironment{runtime_.io().get_executor(), nullptr, app})) {}

  private:
    TestRuntime runtime_;

  public:
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::unique_ptr<CommandRouter> router;
};

}  // namespace kestrow::commands::testing
