#include "app/startup.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/application.hpp"
#include "app/core_init.hpp"
#include "app/exit_handling.hpp"
#include "downstream/network_downstream_client.hpp"
#include "kestrow/platform/freed_memory.hpp"
#include "kestrow/platform/logger.hpp"
#include "kestrow/platform/zoruzuze_assets.hpp"
#include "kestrow/utils/log.hpp"
#include "stack/detect_nothing_stack.hpp"

namespace kestrow::host {
namespace {

constexpr std::size_t kSessionEventCapacity = 1000;
constexpr std::size_t kSystemProxyStatusCapacity = 64;

// Runs once, before the runtime serves anything: check-page files, the signal thread, the two
// broadcast channels, then core initialisation to completion.
void setup(Application& app) {
    utils::logger()->info("Setup: begin");
    platform::ensure_zoruzuze_assets();
    start_exit_signal_thread(app).detach();
    utils::logger()->info("Starting Kestrow application setup");

    core::SessionEventSender session_events(kSessionEventCapacity);
    utils::Broadcast<platform::SystemProxyStatus> status_events(kSystemProxyStatusCapacity);

    utils::logger()->info("Setup: initializing core services (blocking)");
    const auto began = std::chrono::steady_clock::now();
    auto& connection_runtimes = app.connection_runtimes();
    core::ConnectionExecutorPicker connection_executor = [&connection_runtimes] {
        return connection_runtimes.next();
    };
    auto initialized = boost::asio::co_spawn(app.runtime(),
                                             initialize_core(session_events, session_events, status_events,
                                                             status_events, std::move(connection_executor)),
                                             boost::asio::use_future);
    try {
        app.register_state(initialized.get());
    } catch (const std::exception& error) {
        utils::logger()->error("✗ Failed to initialize ProxyManager: {}", error.what());
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count();
    utils::logger()->info("Setup: end, time duration: {}ms", elapsed);
}

}  // namespace

void run() {
    install_protocol_stack();
    install_network_downstream_client_factory();
    platform::init_logger(true);
    static const platform::FreedMemoryReturn freed_memory_return;
    // The program's own outgoing requests never go through a proxy named in the environment.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);

    // Lives until the process ends: the exit paths end it while the runtime is still running.
    static Application app;
    setup(app);
    app.join();
    utils::logger()->flush();
    std::exit(0);
}

}  // namespace kestrow::host
