#include "app/interface_startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/app_directories.hpp"
#include "app/exit_handling.hpp"
#include "kestrow/commands/router_factory.hpp"
#include "kestrow/core/recording_status.hpp"
#include "kestrow/platform/debug_quote.hpp"
#include "kestrow/platform/icon_caches.hpp"
#include "kestrow/platform/process_lookup.hpp"
#include "kestrow/utils/log.hpp"
#include "kestrow/utils/parse_int.hpp"
#include "kestrow/utils/private_files.hpp"

namespace kestrow::host {

std::expected<std::uint16_t, std::string> interface_port_setting() {
    const char* set = std::getenv(kInterfacePortEnv);
    if (set == nullptr || set[0] == '\0') {
        return kDefaultInterfacePort;
    }
    const auto parsed = utils::parse_integer<std::uint16_t>(set, 10);
    if (!parsed) {
        return std::unexpected(fmt::format("{} is not a port number: {}", kInterfacePortEnv, set));
    }
    return *parsed;
}

std::expected<InterfaceRuntime, std::string> start_interface(Application& app,
                                                             std::vector<std::string> start_links) {
    const auto data_dir = app_data_dir();
    if (!data_dir) {
        return std::unexpected(data_dir.error());
    }
    if (auto made = utils::create_private_directories(*data_dir); !made) {
        return std::unexpected(fmt::format("Failed to create {}: {}", data_dir->string(), made.error()));
    }
    const auto port = interface_port_setting();
    if (!port) {
        return std::unexpected(port.error());
    }

    auto services = std::make_shared<interface::BridgeServices>();
    services->deep_links = std::make_shared<interface::DeepLinks>(std::move(start_links));
    services->preferences =
        std::make_shared<interface::PreferenceStore>(*data_dir / interface::PreferenceStore::kFileName);
    if (auto loaded = services->preferences->load(); !loaded) {
        utils::logger()->warn("Failed to load the interface preferences: {}", loaded.error());
    }
    if (const auto cache_root = platform::user_cache_dir()) {
        services->page_file_roots = {platform::app_icon_cache_dir(*cache_root),
                                     platform::domain_favicon_cache_dir(*cache_root)};
    }
    const auto hub = services->hub;
    auto emit = [hub](std::string_view event, const utils::Json& payload) { hub->emit(event, payload); };
    // Every window hears when recording starts failing (a full disk) and when it works again.
    core::recording_status().set_listener([hub](const core::RecordingStatusValue& status) {
        hub->emit("recording-status", utils::to_json_value(status));
    });
    auto finish = [&app](int code) {
        // The caller may be a runtime thread that the cleanup needs: clean up from a thread of its own.
        std::thread([&app, code] {
            cleanup_before_exit(app);
            utils::logger()->flush();
            std::fflush(nullptr);
            std::_Exit(code);
        }).detach();
    };
    InterfaceRuntime runtime;
    auto ask_main = [hub](std::string_view event, const utils::Json& payload) {
        return hub->ask("main", event, payload);
    };
    runtime.exits = std::make_shared<ExitRequests>(std::move(ask_main), std::move(finish));
    auto handle = std::make_shared<HostAppHandle>(emit, runtime.exits, runtime.tray);
    runtime.router =
        commands::make_command_router({app.runtime().get_executor(), app.state(), std::move(handle),
                                       app.command_workers().get_executor(), app.core_failure()});
    services->router = runtime.router;

    auto server = interface::InterfaceServer::start(app.runtime().get_executor(), {*port, 10},
                                                    interface::AccessToken::generate(),
                                                    interface::embedded_assets(), services);
    if (!server) {
        return std::unexpected(server.error());
    }
    runtime.server = std::move(*server);
    const auto url_file = *data_dir / kInterfaceUrlFileName;
    if (auto written = utils::replace_private_file(url_file, runtime.server->url() + "\n"); !written) {
        utils::logger()->warn("Failed to write the interface address file {}: {}",
                              platform::quote_debug(url_file), written.error());
    } else {
        utils::logger()->info("Interface address written to {}", platform::quote_debug(url_file));
    }
    return runtime;
}

void show_main_window(const interface::InterfaceServer& server) {
    std::fputs(fmt::format("Kestrow interface: {}\n", server.url()).c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace kestrow::host
