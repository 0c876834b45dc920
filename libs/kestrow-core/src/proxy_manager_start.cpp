// Start, stop and restart of the proxy port, and the stop of another instance.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "kestrow/core/listening_endpoint.hpp"
#include "kestrow/core/proxy_manager.hpp"
#include "kestrow/core/rule_refresh.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/unique_fd.hpp"

namespace kestrow::core {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::uint32_t kMaxBindAttempts = 10;
constexpr auto kBlockingLimit = std::chrono::seconds(10);
constexpr auto kStopSettle = std::chrono::milliseconds(100);
constexpr int kExternalStopChecks = 50;
constexpr auto kExternalStopInterval = std::chrono::milliseconds(100);
constexpr int kPortProbeTimeoutMs = 200;

asio::awaitable<void> sleep_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

// Lock-file work blocks briefly (file locks, short retries): it runs on the blocking pool.
asio::awaitable<std::optional<LockInfo>> check_existing_off_thread(
    std::shared_ptr<InstanceLockInterface> lock) {
    // Closures are built as named locals: g++ 12 miscompiles ones built inside a co_await expression.
    auto work = [lock] { return lock->check_existing(); };
    auto outcome = co_await utils::run_blocking(std::move(work), kBlockingLimit);
    co_return outcome ? std::move(*outcome) : std::nullopt;
}

template <class Work>
asio::awaitable<utils::Result<void>> lock_op_off_thread(Work work) {
    auto outcome = co_await utils::run_blocking(std::move(work), kBlockingLimit);
    if (!outcome) {
        co_return std::unexpected(utils::HttpError::Internal(outcome.error().message));
    }
    co_return std::move(*outcome);
}

template <class Work>
asio::awaitable<bool> probe_off_thread(Work work) {
    auto outcome = co_await utils::run_blocking(std::move(work), kBlockingLimit);
    co_return outcome&&* outcome;
}

// Binds one address text: resolved (a name looked up), each address tried in turn, the first that
// binds wins, otherwise the last error counts.
asio::awaitable<utils::Result<tcp::acceptor>> bind_address(const std::string& host, std::uint16_t port) {
    const auto executor = co_await asio::this_coro::executor;
    tcp::resolver resolver(executor);
    auto [resolve_error, results] = co_await resolver.async_resolve(
        host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service,
        asio::as_tuple(asio::use_awaitable));
    if (resolve_error) {
        co_return std::unexpected(utils::HttpError::from_io(resolve_error));
    }
    if (results.empty()) {
        co_return std::unexpected(utils::HttpError::Io("could not resolve to any address"));
    }
    boost::system::error_code last_error;
    for (const auto& entry : results) {
        tcp::acceptor acceptor(executor);
        boost::system::error_code error;
        acceptor.open(entry.endpoint().protocol(), error);
        if (!error)
            acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        if (!error)
            acceptor.bind(entry.endpoint(), error);
        if (!error)
            acceptor.listen(asio::socket_base::max_listen_connections, error);
        if (!error)
            co_return std::move(acceptor);
        last_error = error;
    }
    co_return std::unexpected(utils::HttpError::from_io(last_error));
}

// A pid that `kill` would read as "every process of the group" (0) or as a process group (negative
// once converted) must never reach it: a lock file is outside input.
bool is_signalable_pid(std::uint32_t pid) {
    return pid != 0 && pid <= static_cast<std::uint32_t>(INT_MAX);
}

bool run_kill(std::string_view signal_arg, std::uint32_t pid) {
    if (!is_signalable_pid(pid)) {
        return false;
    }
    utils::CommandSpec invocation;
    invocation.argv = {"kill", std::string(signal_arg), std::to_string(pid)};
    invocation.timeout = std::chrono::seconds(5);
    const auto output = utils::default_command_runner()->run(invocation);
    return output && output->success();
}

}  // namespace

bool ProxyManager::is_process_running(std::uint32_t pid) {
    return run_kill("-0", pid);
}

bool ProxyManager::kill_process(std::uint32_t pid) {
    if (pid == static_cast<std::uint32_t>(::getpid())) {
        return false;
    }
    return run_kill("-TERM", pid);
}

bool ProxyManager::is_port_listening(std::uint16_t port) {
    const utils::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket.valid()) {
        return false;
    }
    const int fd = socket.get();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        return true;
    }
    if (errno != EINPROGRESS) {
        return false;
    }
    pollfd waiting{fd, POLLOUT, 0};
    if (::poll(&waiting, 1, kPortProbeTimeoutMs) != 1) {
        return false;
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

asio::awaitable<utils::Result<std::uint16_t>> ProxyManager::start() {
    if (!poller_started_) {
        // One poller for the life of the process: a poller per start would only repeat the same work.
        poller_started_ = true;
        asio::co_spawn(co_await asio::this_coro::executor,
                       run_rule_refresh_poller(config_store_, rule_engine_, forward_rules_hash_),
                       asio::detached);
    }

    const auto self_pid = static_cast<std::uint32_t>(::getpid());
    auto probe_lock = instance_lock_;
    if (auto owner = co_await check_existing_off_thread(std::move(probe_lock))) {
        utils::logger()->info("Found existing ProxyManager instance: PID={}, port={}, type={}", owner->pid,
                              owner->port, owner->process_type);
        if (owner->pid == self_pid) {
            utils::logger()->warn("Proxy already started in this process");
            co_return std::unexpected(utils::HttpError::ProxyAlreadyRunning());
        }
        utils::logger()->info("Reusing existing ProxyManager instance on port {}", owner->port);
        co_return owner->port;
    }

    std::string host;
    std::uint16_t configured_port = 0;
    {
        auto guard = co_await config_->lock.lock_shared();
        host = config_->value.host.empty() ? std::string("0.0.0.0") : config_->value.host;
        configured_port = config_->value.port;
    }

    std::optional<tcp::acceptor> listener;
    std::uint32_t current_port = configured_port;
    for (std::uint32_t attempt = 1; attempt <= kMaxBindAttempts; ++attempt) {
        const auto address_text = fmt::format("{}:{}", host, current_port);
        utils::logger()->info("Attempting to bind to {} (attempt {})", address_text, attempt);
        auto bound = co_await bind_address(host, static_cast<std::uint16_t>(current_port));
        if (bound) {
            utils::logger()->info("Successfully bound to {}", address_text);
            listener.emplace(std::move(*bound));
            break;
        }
        // The I/O text alone: the error kind is already said by "Failed to bind".
        utils::logger()->warn("Failed to bind to port {}: {}", current_port, bound.error().message());
        const auto port_now = static_cast<std::uint16_t>(current_port);
        auto owned_probe = [lock = instance_lock_, port_now] {
            return lock->is_port_owned_by_kestrow(port_now);
        };
        const bool owned = co_await probe_off_thread(std::move(owned_probe));
        if (owned) {
            utils::logger()->info("Port {} is occupied by another ProxyManager instance, reusing it",
                                  current_port);
            co_return port_now;
        }
        if (attempt >= kMaxBindAttempts) {
            co_return std::unexpected(utils::HttpError::PortBindingFailed(kMaxBindAttempts));
        }
        // The next port must exist: counting past 65535 would wrap to low, privileged ports.
        if (current_port >= 65535) {
            co_return std::unexpected(utils::HttpError::PortBindingFailed(attempt));
        }
        ++current_port;
        utils::logger()->info("Retrying with port {}", current_port);
    }

    boost::system::error_code address_error;
    const auto local = listener->local_endpoint(address_error);
    if (address_error) {
        co_return std::unexpected(utils::HttpError::Internal(
            fmt::format("Failed to get local address: {}", utils::io_error_text(address_error))));
    }
    const std::uint16_t actual_port = local.port();

    if (actual_port != configured_port) {
        utils::logger()->info("Port changed from {} to {} due to conflict, updating configuration",
                              configured_port, actual_port);
        config_store::PersistedConfig stored;
        {
            auto guard = co_await config_->lock.lock();
            config_->value.port = actual_port;
            stored = config_store::PersistedConfig::from_proxy_config(config_->value);
        }
        if (auto saved = co_await config_store_->save_config(stored); !saved) {
            utils::logger()->warn("Failed to persist configuration update: {}", saved.error().to_string());
        }
    }

    auto acquire = [lock = instance_lock_, actual_port, type = process_type_] {
        return lock->acquire(actual_port, type);
    };
    auto acquired = co_await lock_op_off_thread(std::move(acquire));
    if (!acquired) {
        co_return std::unexpected(acquired.error());
    }

    shutdown_tx_.emplace(1);
    utils::logger()->info("Proxy server started on port {} (type: {})", actual_port, process_type_);
    listener_.reset();
    set_listening_endpoint(local);
    spawn_accept_loop(std::move(*listener));
    co_return actual_port;
}

asio::awaitable<utils::Result<void>> ProxyManager::stop() {
    utils::logger()->info("Stopping proxy server...");
    if (!shutdown_tx_ && !listener_) {
        auto probe_lock = instance_lock_;
        if (auto owner = co_await check_existing_off_thread(std::move(probe_lock))) {
            if (owner->pid != static_cast<std::uint32_t>(::getpid())) {
                utils::logger()->info(
                    "Forwarding stop request to external instance: pid={}, port={}, type={}", owner->pid,
                    owner->port, owner->process_type);
                co_return co_await stop_external_instance(std::move(*owner));
            }
        }
    }
    if (shutdown_tx_) {
        set_listening_endpoint(std::nullopt);
        shutdown_tx_->send(std::monostate{});
        utils::logger()->debug("Shutdown signal sent");
        shutdown_tx_.reset();
    }
    co_await sleep_for(kStopSettle);
    if (listener_) {
        utils::logger()->debug("TCP listener closed");
        listener_.reset();
    }
    auto release = [lock = instance_lock_] { return lock->release(); };
    auto released = co_await lock_op_off_thread(std::move(release));
    if (!released) {
        utils::logger()->warn("Failed to release instance lock: {}", released.error().to_string());
    }
    utils::logger()->info("Proxy server stopped");
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::restart() {
    if (auto stopped = co_await stop(); !stopped) {
        utils::logger()->warn("Failed to stop proxy after listen change: {}", stopped.error().to_string());
    }
    auto started = co_await start();
    if (!started) {
        utils::logger()->warn("Failed to restart proxy after listen change: {}", started.error().to_string());
    }
    utils::logger()->info("Proxy server restarted");
    // The caller learns whether a listener is up again: a failed start is not a restart.
    if (!started) {
        co_return std::unexpected(started.error());
    }
    co_return utils::Result<void>{};
}

asio::awaitable<utils::Result<void>> ProxyManager::stop_external_instance(LockInfo info) {
    const auto pid = info.pid;
    const auto force_release = [lock = instance_lock_] { return lock->force_release(); };
    auto running_probe = [pid] { return is_process_running(pid); };
    auto first_check = running_probe;
    if (!co_await probe_off_thread(std::move(first_check))) {
        utils::logger()->warn("External instance not running (pid: {}), cleaning up stale lock", pid);
        auto cleanup = force_release;
        (void)co_await lock_op_off_thread(std::move(cleanup));
        co_return utils::Result<void>{};
    }
    const auto port = info.port;
    auto listening_probe = [port] { return is_port_listening(port); };
    if (!co_await probe_off_thread(std::move(listening_probe))) {
        utils::logger()->warn(
            "External instance lock appears stale (port {} not listening); skipping stop forwarding", port);
        auto cleanup = force_release;
        (void)co_await lock_op_off_thread(std::move(cleanup));
        co_return utils::Result<void>{};
    }
    utils::logger()->info("Sending shutdown signal to external proxy instance (pid: {})", pid);
    auto kill_probe = [pid] { return kill_process(pid); };
    if (!co_await probe_off_thread(std::move(kill_probe))) {
        co_return std::unexpected(utils::HttpError::Internal("Failed to signal external proxy instance"));
    }
    bool running = true;
    for (int check = 0; check < kExternalStopChecks; ++check) {
        auto again = running_probe;
        running = co_await probe_off_thread(std::move(again));
        if (!running)
            break;
        co_await sleep_for(kExternalStopInterval);
    }
    if (running) {
        co_return std::unexpected(utils::HttpError::Internal("External proxy instance did not stop"));
    }
    auto cleanup = force_release;
    (void)co_await lock_op_off_thread(std::move(cleanup));
    utils::logger()->info("External proxy instance stopped and lock released");
    co_return utils::Result<void>{};
}

}  // namespace kestrow::core
