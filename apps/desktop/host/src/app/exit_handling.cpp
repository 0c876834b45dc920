#include "app/exit_handling.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "api/proxy/system_proxy.hpp"
#include "kestrow/core/layer/hooks/session_hooks_handler.hpp"
#include "kestrow/core/layer/hooks/session_persistence.hpp"
#include "kestrow/core/storage/connection_repository.hpp"
#include "kestrow/core/storage/session_repository.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::host {
namespace {

namespace asio = boost::asio;

std::atomic<bool> g_cleanup_triggered{false};

// The database steps run on the blocking pool, not on a network thread. They delete in bounded
// batches and so make steady progress even on a large store; the limits only guard against a store
// that no longer answers at all.
constexpr auto kWriterDrainLimit = std::chrono::seconds(30);
constexpr auto kCleanupStepLimit = std::chrono::minutes(5);

// Where the exit line tells the user how sessions outlive an exit.
constexpr std::string_view kHowToKeepSessions =
    "sessions marked important, with a note or a colour are kept; export the others to keep them";

asio::awaitable<void> switch_off_system_proxy_if_self(const ProxyState& state) {
    auto status = co_await read_system_proxy_status_from_state(state);
    if (!status) {
        utils::logger()->warn("退出前关闭系统代理失败: {}", status.error());
        co_return;
    }
    if (!(status->enabled && status->is_self_proxy)) {
        utils::logger()->info("系统代理未指向 Kestrow，跳过关闭");
        co_return;
    }
    if (auto disabled = co_await disable_system_proxy_impl(state); !disabled) {
        utils::logger()->warn("退出前关闭系统代理失败: {}", disabled.error());
        co_return;
    }
    utils::logger()->info("✓ 退出前已关闭 Kestrow 设置的系统代理");
}

}  // namespace

asio::awaitable<void> cleanup_before_exit_async(std::shared_ptr<ProxyState> state) {
    if (g_cleanup_triggered.exchange(true)) {
        utils::logger()->info("清理操作已执行过，跳过重复调用");
        co_return;
    }
    utils::logger()->info("执行退出前清理操作...");
    if (state) {
        co_await switch_off_system_proxy_if_self(*state);

        auto guard = co_await state->proxy_manager->mutex.lock();
        auto& manager = *state->proxy_manager->manager;
        // The proxy stops first: no new exchange is recorded while its store is being cleaned, and
        // the rows already on their way are written before the cleanup looks for unsaved ones.
        if (auto stopped = co_await manager.stop(); stopped) {
            utils::logger()->info("✓ 代理服务器已停止");
        } else {
            utils::logger()->error("停止代理服务器失败: {}", stopped.error().to_string());
        }
        std::shared_ptr<core::SessionPersistence> persistence;
        if (const auto handler = std::dynamic_pointer_cast<core::SessionHooksHandler>(manager.hooks()))
            persistence = handler->persistence();
        if (persistence) {
            auto work = [persistence] { return persistence->wait_for_queued_saves(kWriterDrainLimit); };
            auto drained =
                co_await utils::run_blocking(std::move(work), kWriterDrainLimit + kWriterDrainLimit);
            if (!drained || !*drained) {
                utils::logger()->warn(
                    "Recorded sessions were still being written after {}s; cleaning up regardless",
                    kWriterDrainLimit.count());
            }
        }
        const auto sessions = manager.session_repository();
        const auto connections = manager.connection_repository();
        if (sessions) {
            auto work = [sessions] { return sessions->delete_unsaved(); };
            auto deleted = co_await utils::run_blocking(std::move(work), kCleanupStepLimit);
            if (deleted && *deleted) {
                utils::logger()->info("✓ 未保存记录已清理: {} sessions cleared ({})", **deleted,
                                      kHowToKeepSessions);
            } else {
                utils::logger()->error("清理未保存记录失败: {}",
                                       deleted ? deleted->error().to_string() : deleted.error().message);
            }
        }
        if (connections) {
            auto work = [connections] { return connections->delete_if_orphaned({}); };
            auto removed = co_await utils::run_blocking(std::move(work), kCleanupStepLimit);
            if (removed && *removed) {
                utils::logger()->info("✓ 已清理 {} 条孤儿 connection", **removed);
            } else {
                utils::logger()->error("清理孤儿 connection 失败: {}",
                                       removed ? removed->error().to_string() : removed.error().message);
            }
        }
        if (sessions) {
            // What the clean-up freed goes back to the file system.
            auto work = [sessions] { return sessions->reclaim_free_space(); };
            auto reclaimed = co_await utils::run_blocking(std::move(work), kCleanupStepLimit);
            if (reclaimed && *reclaimed) {
                if (**reclaimed)
                    utils::logger()->info("Database file compacted after the clean-up");
            } else {
                utils::logger()->warn("Failed to compact the database file: {}",
                                      reclaimed ? reclaimed->error().to_string() : reclaimed.error().message);
            }
        }
    }
    utils::logger()->info("清理完成");
}

void cleanup_before_exit(Application& app) {
    auto done = asio::co_spawn(app.runtime(), cleanup_before_exit_async(app.state()), asio::use_future);
    try {
        done.get();
    } catch (const std::exception& error) {
        utils::logger()->error("清理失败: {}", error.what());
    }
}

std::thread start_exit_signal_thread(Application& app) {
    return std::thread([&app] {
        asio::io_context waiter;
        asio::signal_set signals(waiter);
        boost::system::error_code error;
        for (const int number : {SIGTERM, SIGINT, SIGQUIT}) {
            signals.add(number, error);
            if (error) {
                utils::logger()->error("Failed to register signal handler");
                return;
            }
        }
        // The set stays registered after the first signal, so later ones are swallowed rather than
        // ending the process in the middle of the cleanup.
        signals.async_wait([&app](const boost::system::error_code& wait_error, int number) {
            if (wait_error) {
                return;
            }
            utils::logger()->info("捕获到退出信号: {}", number);
            cleanup_before_exit(app);
            utils::logger()->flush();
            std::fflush(nullptr);
            // Worker threads are still running: leave without running static destructors under them.
            std::_Exit(0);
        });
        waiter.run();
    });
}

}  // namespace kestrow::host
