#include "app/startup.hpp"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/app_directories.hpp"
#include "app/application.hpp"
#include "app/core_init.hpp"
#include "app/exit_handling.hpp"
#include "app/interface_startup.hpp"
#include "app/link_scheme.hpp"
#include "app/single_instance_start.hpp"
#include "app/tray_runtime.hpp"
#include "downstream/network_downstream_client.hpp"
#include "kestrow/platform/debug_quote.hpp"
#include "kestrow/platform/descriptor_limit.hpp"
#include "kestrow/platform/freed_memory.hpp"
#include "kestrow/platform/logger.hpp"
#include "kestrow/platform/zoruzuze_assets.hpp"
#include "kestrow/utils/log.hpp"
#include "plugins/tray/tray_menu.hpp"

namespace kestrow::host {
namespace {

// Session events a relay may fall behind by before it loses some (and its window reloads from
// storage): at ten thousand requests a second, six events each, about 70 ms of a busy control thread.
constexpr std::size_t kSessionEventCapacity = 4096;
constexpr std::size_t kSystemProxyStatusCapacity = 64;

// The debug form of a directory lookup: the quoted path, or the error that prevented it.
std::string directory_debug_form(const std::expected<std::filesystem::path, std::string>& resolved) {
    return resolved ? fmt::format("Ok({})", platform::quote_debug(*resolved))
                    : fmt::format("Err({})", platform::quote_debug(std::string_view(resolved.error())));
}

// Runs once, before the runtime serves anything: check-page files, the signal thread, the two
// broadcast channels, then core initialisation to completion.
void setup(Application& app) {
    utils::logger()->info("Setup: begin");
    platform::ensure_zoruzuze_assets();
    register_link_scheme();
    utils::logger()->info("Setup: main window checked");
    utils::logger()->info("Setup: initializing tray menu");
    // This system has no menu bar: the tray exists as its menu model only, starting with the
    // start-up menu; its actions are reachable through the commands that do the same work.
    (void)tray::startup_tray_menu();
    utils::logger()->info("Setup: tray menu initialized");
    start_exit_signal_thread(app).detach();
    utils::logger()->info("Starting Kestrow application setup");
    if (utils::logger()->should_log(spdlog::level::info)) {
        utils::logger()->info("App data directory: {}", directory_debug_form(app_data_dir()));
        utils::logger()->info("App cache directory: {}", directory_debug_form(app_cache_dir()));
        utils::logger()->info("App log directory: {}", directory_debug_form(app_log_dir()));
    }

    core::SessionEventSender session_events(kSessionEventCapacity);
    utils::Broadcast<platform::SystemProxyStatus> status_events(kSystemProxyStatusCapacity);

    utils::logger()->info("Setup: initializing core services (blocking)");
    const auto began = std::chrono::steady_clock::now();
    auto& connection_runtimes = app.connection_runtimes();
    core::ConnectionExecutorPicker connection_executor = [&connection_runtimes] {
        return connection_runtimes.next();
    };
    auto initialized =
        boost::asio::co_spawn(app.runtime(),
                              initialize_core(session_events, session_events, status_events, status_events,
                                              std::move(connection_executor), app.accept_runtime().next()),
                              boost::asio::use_future);
    try {
        auto state = initialized.get();
        if (state) {
            app.register_state(std::move(*state));
        } else {
            app.register_core_failure(std::move(state.error()));
        }
    } catch (const std::exception& error) {
        utils::logger()->error("✗ Failed to initialize ProxyManager: {}", error.what());
        app.register_core_failure(error.what());
    }
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
            .count();
    utils::logger()->info("Setup: end, time duration: {}ms", elapsed);
}

}  // namespace

void run(int argc, char** argv) {
    const auto links = interface::kestrow_links_in(argc, argv);
    // Before anything that writes: a second launch must leave the running instance's files alone,
    // its log included. The claim is held until the process ends.
    static const auto instance_claim = claim_single_instance_or_hand_over(links);
    install_network_downstream_client_factory();
    platform::init_logger(true);
    // Every connection holds a descriptor; the default soft limit would cap the proxy far below
    // what the system allows.
    if (const auto limit = platform::raise_descriptor_limit(); limit)
        utils::logger()->info("Open descriptor limit: {}", *limit);
    else
        utils::logger()->warn("Failed to raise the open descriptor limit: {}", limit.error());
#if !defined(KESTROW_ALLOCATOR_RETURNS_MEMORY)
    // The C library's allocator keeps freed memory until it is asked to give it back.
    static const platform::FreedMemoryReturn freed_memory_return;
#endif
    // The program's own outgoing requests never go through a proxy named in the environment.
    ::setenv("no_proxy", "*", 1);
    ::setenv("NO_PROXY", "*", 1);

    // Lives until the process ends: the exit paths end it while the runtime is still running.
    static Application app;
    setup(app);
    // The interface comes up once the application state is settled: the router hands it to commands.
    // Without it the proxy still runs headless.
    static const auto running_interface = start_interface(app, links);
    if (running_interface) {
        start_tray(app, *running_interface);
        show_main_window(*running_interface->server);
    } else {
        utils::logger()->error("Failed to start the interface server: {}", running_interface.error());
    }
    app.join();
    utils::logger()->flush();
    std::exit(0);
}

}  // namespace kestrow::host
