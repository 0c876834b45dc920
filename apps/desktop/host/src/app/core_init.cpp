#include "app/core_init.hpp"

#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api/proxy/system_proxy.hpp"
#include "hooks/session_hooks_factory.hpp"
#include "kestrow/core/config_store/config_store.hpp"
#include "kestrow/core/config_store/config_store_globals.hpp"
#include "kestrow/core/recording_status.hpp"
#include "kestrow/crypto/certificate_manager.hpp"
#include "kestrow/metrics/metrics.hpp"
#include "kestrow/platform/home_dir.hpp"
#include "kestrow/platform/instance_lock.hpp"
#include "kestrow/platform/system_proxy/system_proxy_controller.hpp"
#include "kestrow/storage/domain_repo.hpp"
#include "kestrow/storage/pool.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"
#include "stack/detect_nothing_stack.hpp"

namespace kestrow::host {
namespace {

namespace asio = boost::asio;

constexpr auto kMonitorPeriod = std::chrono::seconds(5);
constexpr auto kStatusReadLimit = std::chrono::seconds(120);
constexpr std::uint64_t kMaxPendingBreakpoints = 5;
// Reads every body path of the store once; the proxy starts without waiting longer than this.
constexpr auto kBodySweepLimit = std::chrono::seconds(60);

std::string format_elapsed(std::chrono::steady_clock::duration elapsed) {
    const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
    if (ms >= 1000.0) {
        return fmt::format("{:.1f}s", ms / 1000.0);
    }
    return fmt::format("{:.1f}ms", ms);
}

// Reads the system proxy every 5 seconds and broadcasts a status only when it changed.
asio::awaitable<void> run_system_proxy_monitor(std::shared_ptr<LockedProxyManager> locked,
                                               utils::Broadcast<platform::SystemProxyStatus> sender) {
    utils::logger()->info("Tray: refresh start");
    std::optional<platform::SystemProxyStatus> last;
    // A read that fails fails the same way every time (no such tool on this system): said once,
    // and again only when the cause changes or after the read has worked.
    std::optional<std::string> last_failure;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        std::uint16_t port = 0;
        {
            auto guard = co_await locked->mutex.lock();
            port = (co_await locked->manager->get_config()).port;
        }
        const auto address = fmt::format("127.0.0.1:{}", port);
        auto work = [address] { return platform::this_system_proxy_status(address); };
        auto read = co_await utils::run_blocking(std::move(work), kStatusReadLimit);
        if (!read) {
            utils::logger()->error("System proxy monitor task failed: {}", read.error().message);
            utils::logger()->info("Tray: refresh done");
            co_return;
        }
        if (!*read) {
            if (last_failure != read->error()) {
                utils::logger()->warn("Failed to read system proxy status: {}", read->error());
                last_failure = read->error();
            }
        } else {
            last_failure.reset();
            if (!last || *last != **read) {
                sender.send(**read);
                last = **read;
            }
        }
        timer.expires_after(kMonitorPeriod);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
}

// A run that was killed leaves the body files of exchanges it had not stored yet; no row names them
// and nothing else would ever remove them. This runs before the proxy starts, and the cut-off keeps
// any file written since out of reach all the same.
asio::awaitable<void> remove_unnamed_body_files(
    std::shared_ptr<const storage::SqliteSessionRepository> sessions) {
    const auto cutoff = std::filesystem::file_time_type::clock::now();
    auto work = [sessions = std::move(sessions), cutoff] {
        return sessions->remove_unnamed_body_files(cutoff);
    };
    auto removed = co_await utils::run_blocking(std::move(work), kBodySweepLimit);
    if (!removed) {
        utils::logger()->warn("Failed to look for body files no session names: {}", removed.error().message);
    } else if (!*removed) {
        utils::logger()->warn("Failed to look for body files no session names: {}",
                              removed->error().to_string());
    } else if (**removed > 0) {
        utils::logger()->info("Removed {} body files no session names", **removed);
    }
}

}  // namespace

std::expected<std::pair<platform::AppConfig, platform::RuntimePaths>, std::string> gui_runtime_paths() {
    auto config = platform::AppConfig::load_uncached();
    auto paths = config.runtime_paths();
    if (auto made = paths.ensure_dirs(); !made) {
        return std::unexpected(made.error());
    }
    return std::pair{std::move(config), std::move(paths)};
}

asio::awaitable<std::expected<BuiltProxyManager, std::string>> build_proxy_manager_from_runtime(
    std::optional<core::SessionEventSender> event_sender, core::ConnectionExecutorPicker connection_executor,
    boost::asio::any_io_executor accept_executor) {
    auto runtime = gui_runtime_paths();
    if (!runtime) {
        co_return std::unexpected(runtime.error());
    }
    const auto& [app_config, paths] = *runtime;

    auto store = core::config_store::ConfigStore::create(paths.store_path);
    if (!store) {
        co_return std::unexpected(store.error().to_string());
    }
    std::shared_ptr<core::config_store::ConfigStoreInterface> config_store = *store;
    auto persisted = co_await config_store->load_config();
    if (!persisted) {
        co_return std::unexpected(persisted.error().to_string());
    }
    auto config = persisted->to_proxy_config();

    storage::DbPoolSettings pool_settings;
    pool_settings.connection_timeout_secs = app_config.database.connection_timeout_secs;
    pool_settings.pool_max_size = app_config.database.pool_max_size;
    pool_settings.run_migrations = app_config.database.run_migrations;
    auto pool = storage::init_db_pool_with_config(paths.db_path, pool_settings);
    if (!pool) {
        // Nothing can be recorded for the whole run: the interface says so in its lasting warning. The
        // file may hold sessions the user kept, so it is left exactly as it is.
        auto reason = fmt::format(
            "The session database {} cannot be read (Failed to initialize database pool: {}): no session is "
            "recorded and the proxy cannot start. The file is left as it is; move it away or repair it, then "
            "start Kestrow again",
            paths.db_path.string(), pool.error());
        core::recording_status().report_store_unavailable(reason);
        co_return std::unexpected(std::move(reason));
    }
    auto sessions = std::make_shared<storage::SqliteSessionRepository>(*pool, paths.body_cache_path);
    auto connections = std::make_shared<storage::SqliteConnectionRepository>(*pool);
    co_await remove_unnamed_body_files(sessions);

    const auto home = platform::home_dir();
    if (!home) {
        co_return std::unexpected(std::string("Could not determine the home directory"));
    }
    crypto::CertificateManagerOptions cert_options;
    cert_options.cert_dir = *home / ".kestrow" / "certs";
    auto certificates = crypto::CertificateManager::create(std::move(cert_options));
    if (!certificates) {
        co_return std::unexpected(certificates.error().to_string());
    }

    auto resolver = dns::DnsResolver::from_config(config.dns_config);
    auto lock = platform::InstanceLock::create();
    if (!lock) {
        co_return std::unexpected(lock.error().to_string());
    }

    core::ProxyManagerDeps deps;
    deps.config_store = config_store;
    deps.session_repository = sessions;
    deps.connection_repository = connections;
    deps.metrics = std::make_shared<metrics::Metrics>();
    deps.cert_manager = *certificates;
    deps.dns_resolver = std::move(resolver);
    deps.instance_lock = *lock;
    deps.event_sender = std::move(event_sender);
    deps.process_type = "gui";
    deps.body_cache_path = paths.body_cache_path;
    deps.hooks_factory = session_hooks_factory();
    deps.connection_executor = std::move(connection_executor);
    deps.accept_executor = std::move(accept_executor);
    deps.protocol_stack = make_protocol_stack();
    auto breakpoints = std::make_shared<core::breakpoint::BreakpointManager>(kMaxPendingBreakpoints);
    deps.breakpoints = breakpoints;
    auto manager = co_await core::ProxyManager::from_deps(std::move(config), std::move(deps));
    if (!manager) {
        co_return std::unexpected(manager.error().to_string());
    }
    co_return BuiltProxyManager{std::move(*manager), std::move(config_store), std::move(breakpoints)};
}

asio::awaitable<std::expected<std::shared_ptr<ProxyState>, std::string>> initialize_core(
    core::SessionEventSender events_for_manager, core::SessionEventSender events_for_state,
    utils::Broadcast<platform::SystemProxyStatus> status_for_state,
    utils::Broadcast<platform::SystemProxyStatus> status_for_monitor,
    core::ConnectionExecutorPicker connection_executor, boost::asio::any_io_executor accept_executor) {
    const auto began = std::chrono::steady_clock::now();
    auto built = co_await build_proxy_manager_from_runtime(
        std::move(events_for_manager), std::move(connection_executor), std::move(accept_executor));
    if (!built) {
        utils::logger()->error("✗ Failed to initialize ProxyManager: {}", built.error());
        utils::logger()->error("The application will start but proxy functionality will be unavailable");
        utils::logger()->error("Please check the logs for more details");
        co_return std::unexpected(std::move(built.error()));
    }
    utils::logger()->info("Config store initialized successfully");
    core::config_store::set_global_config_store(built->config_store);
    auto state = std::make_shared<ProxyState>(ProxyState{
        std::make_shared<LockedProxyManager>(std::move(built->manager)), std::move(events_for_state),
        std::move(status_for_state), built->breakpoints, built->config_store});

    const auto executor = co_await asio::this_coro::executor;
    asio::co_spawn(executor, run_system_proxy_monitor(state->proxy_manager, std::move(status_for_monitor)),
                   asio::detached);

    for (const char* line :
         {"✓ ProxyManager initialized successfully", "✓ Database connection pool established",
          "✓ Configuration store loaded", "✓ Certificate manager ready", "✓ DNS resolver initialized",
          "✓ Rule engine loaded", "✓ Session storage ready", "✓ Session event broadcaster ready"}) {
        utils::logger()->info("{}", line);
    }
    utils::logger()->info("Kestrow is ready to start (core init took {})",
                          format_elapsed(std::chrono::steady_clock::now() - began));

    bool enabled = false;
    {
        auto guard = co_await state->proxy_manager->mutex.lock();
        enabled = (co_await state->proxy_manager->manager->get_config()).enabled;
    }
    if (enabled) {
        utils::logger()->info("配置中 enabled=true，自动启动代理...");
        auto guard = co_await state->proxy_manager->mutex.lock();
        auto started = co_await state->proxy_manager->manager->start();
        if (started) {
            utils::logger()->info("✓ 代理已自动启动在端口 {}", *started);
        } else {
            utils::logger()->error("自动启动代理失败: {}", started.error().to_string());
        }
    }
    co_return state;
}

}  // namespace kestrow::host
