#pragma once

// A command router over a proxy manager whose session and connection stores are a real SQLite file
// in a temporary home, with the stores at hand for seeding rows.
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "kestrow/commands/router_factory.hpp"
#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/platform/instance_lock.hpp"
#include "kestrow/platform/procfs_process_lookup.hpp"
#include "kestrow/storage/domain_repo.hpp"
#include "kestrow/storage/pool.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "router_test_support.hpp"

namespace kestrow::commands::testing {

class InspectionRouter {
  public:
    InspectionRouter() {
        auto store = core::config_store::ConfigStore::create(home_.path() / ".kestrow" / "kestrow.dat",
                                                             home_.path() / ".kestrow")
                         .value();
        auto pool = storage::init_db_pool_with_config(home_.path() / ".kestrow" / "db" / "kestrow.db", {});
        if (!pool) {
            throw std::runtime_error(pool.error());
        }
        body_dir = home_.path() / ".kestrow" / "body_cache";
        sessions = std::make_shared<storage::SqliteSessionRepository>(*pool, body_dir);
        connections = std::make_shared<storage::SqliteConnectionRepository>(*pool);
        core::ProxyManagerDeps deps;
        deps.config_store = store;
        deps.session_repository = sessions;
        deps.connection_repository = connections;
        deps.metrics = std::make_shared<metrics::Metrics>();
        deps.instance_lock = platform::InstanceLock::create().value();
        deps.process_type = "test";
        deps.body_cache_path = body_dir;
        deps.event_sender = events_;
        deps.hooks_factory = [](core::SessionEventSender events, auto session_store, auto connection_store,
                                auto metrics) {
            auto persistence = std::make_shared<core::SessionPersistence>(
                core::SessionPersistence(std::move(session_store), std::move(connection_store))
                    .with_event_broadcaster(events));
            return std::static_pointer_cast<core::SessionHooks>(core::SessionHooksHandler::create(
                std::move(events), std::move(persistence), std::move(metrics),
                {.process_lookup = platform::lookup_client_process}));
        };
        core::ProxyConfig config;
        config.host = "127.0.0.1";
        std::promise<utils::Result<std::unique_ptr<core::ProxyManager>>> built;
        boost::asio::co_spawn(
            runtime_.io(), core::ProxyManager::from_deps(std::move(config), std::move(deps)),
            [&built](std::exception_ptr, auto result) { built.set_value(std::move(result)); });
        auto manager = built.get_future().get();
        if (!manager) {
            throw std::runtime_error(manager.error().to_string());
        }
        state = std::make_shared<ProxyState>(
            ProxyState{std::make_shared<LockedProxyManager>(std::move(*manager)), events_,
                       utils::Broadcast<platform::SystemProxyStatus>(64),
                       std::make_shared<core::breakpoint::BreakpointManager>(5), store});
        router = make_command_router(RouterEnvironment{runtime_.io().get_executor(), state, app});
    }

    const std::filesystem::path& home() const { return home_.path(); }

    std::optional<CommandAnswer> call(std::string command, const utils::Json& payload) {
        return invoke(*router, std::move(command), payload);
    }

  private:
    test_support::TempDir home_;
    test_support::ScopedEnv home_env_{"HOME", home_.path().string()};
    TestRuntime runtime_;
    core::SessionEventSender events_{1000};

  public:
    std::filesystem::path body_dir;
    std::shared_ptr<storage::SqliteSessionRepository> sessions;
    std::shared_ptr<storage::SqliteConnectionRepository> connections;
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    std::shared_ptr<ProxyState> state;
    std::unique_ptr<CommandRouter> router;
};

}  // namespace kestrow::commands::testing
