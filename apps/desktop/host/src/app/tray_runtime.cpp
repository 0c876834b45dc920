#include "app/tray_runtime.hpp"

#include <cstdio>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "kestrow/commands/system_proxy.hpp"
#include "kestrow/platform/system_proxy/system_proxy_controller.hpp"
#include "kestrow/utils/blocking.hpp"
#include "kestrow/utils/command_runner.hpp"
#include "kestrow/utils/log.hpp"
#include "plugins/tray/status_notifier.hpp"
#include "plugins/tray/tray_actions.hpp"

namespace kestrow::host {
namespace {

namespace asio = boost::asio;

constexpr auto kTrayStatusReadLimit = std::chrono::seconds(30);
constexpr auto kLanLookupLimit = std::chrono::seconds(10);
// How long a menu action waits for the proxy's state or a command's answer: a restart in progress
// holds the proxy for a moment, and the menu is not frozen behind anything longer.
constexpr auto kTrayCommandLimit = std::chrono::seconds(10);

// Whether the system proxy points at this port; false on any failure.
bool tray_system_proxy_here(std::uint16_t port) {
    const auto status = platform::this_system_proxy_status(fmt::format("127.0.0.1:{}", port));
    return status && status->is_self_proxy;
}

class TrayRuntime : public std::enable_shared_from_this<TrayRuntime> {
  public:
    TrayRuntime(Application& app, InterfaceRuntime interface) : app_(app), interface_(std::move(interface)) {}

    void attach(std::unique_ptr<tray::StatusNotifierTray> tray) { tray_ = std::move(tray); }

    tray::StatusNotifierCallbacks callbacks() {
        std::weak_ptr<TrayRuntime> weak = weak_from_this();
        tray::StatusNotifierCallbacks callbacks;
        // The bus thread only hands the choice on: the actions wait for the runtime and for tools.
        callbacks.on_menu_event = [weak](std::string_view id) {
            if (auto self = weak.lock())
                asio::post(self->app_.command_workers(),
                           [self, id = std::string(id)] { self->run_action(id); });
        };
        callbacks.on_activate = [weak] {
            if (auto self = weak.lock())
                asio::post(self->app_.command_workers(), [self] { self->open_interface(); });
        };
        return callbacks;
    }

    // Builds the menu from the current state on the runtime and installs it; the first time it
    // says so in the log.
    void refresh(bool first = false) {
        asio::co_spawn(app_.runtime(), refresh_menu(shared_from_this(), first), asio::detached);
    }

    // Rebuilds the menu at every system-proxy status broadcast, as long as the channel is open.
    void follow_system_proxy_status() {
        const auto state = app_.state();
        if (!state)
            return;
        auto receiver = state->system_proxy_sender.subscribe();
        asio::co_spawn(
            app_.runtime(),
            [self = shared_from_this(), receiver = std::move(receiver)]() mutable -> asio::awaitable<void> {
                for (;;) {
                    auto next = co_await receiver.recv();
                    if (!next && next.error().kind == utils::BroadcastRecvError::Kind::Closed)
                        co_return;
                    co_await refresh_menu(self);
                }
            },
            asio::detached);
    }

  private:
    static asio::awaitable<void> refresh_menu(std::shared_ptr<TrayRuntime> self, bool first = false) {
        tray::TrayMenuInputs inputs;
        if (const auto state = self->app_.state()) {
            {
                auto guard = co_await state->proxy_manager->mutex.lock();
                const auto config = co_await state->proxy_manager->manager->get_config();
                inputs.enabled = config.enabled;
                inputs.port = config.port;
                inputs.paused = state->proxy_manager->manager->is_paused();
            }
            const auto port = inputs.port;
            auto here = co_await utils::run_blocking([port] { return tray_system_proxy_here(port); },
                                                     kTrayStatusReadLimit);
            inputs.system_proxy_here = here.value_or(false);
            if (auto address = self->lan_address())
                inputs.address = *address;
        }
        if (self->tray_) {
            self->tray_->set_menu(tray::build_tray_menu(inputs));
            if (first)
                utils::logger()->info("✓ 托盘菜单已更新");
        }
    }

    // The LAN address as the command gives it; none when it cannot be read.
    std::optional<std::string> lan_address() const {
        auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
        auto taken = answer->get_future();
        commands::Invocation invocation{"get_lan_ip", commands::Payload(utils::Json::object()), nullptr,
                                        [answer](commands::CommandAnswer value) {
                                            const auto* json = std::get_if<utils::Json>(&value);
                                            answer->set_value(json && json->is_string()
                                                                  ? std::optional(json->get<std::string>())
                                                                  : std::nullopt);
                                        }};
        if (!interface_.router || !interface_.router->dispatch(invocation))
            return std::nullopt;
        if (taken.wait_for(kLanLookupLimit) != std::future_status::ready)
            return std::nullopt;
        return taken.get();
    }

    void open_interface() const {
        utils::CommandSpec invocation;
        invocation.argv = {"xdg-open", interface_.server->url()};
        if (auto started = utils::default_command_runner()->start_detached(invocation); !started)
            utils::logger()->warn("Tray: cannot open the interface: {}", started.error());
    }

    // The proxy's port as configured now (not as the last menu showed it).
    std::optional<std::uint16_t> configured_port() const {
        const auto state = app_.state();
        if (!state)
            return std::nullopt;
        auto read = [state]() -> asio::awaitable<std::uint16_t> {
            auto guard = co_await state->proxy_manager->mutex.lock();
            const auto config = co_await state->proxy_manager->manager->get_config();
            co_return config.port;
        };
        auto port = asio::co_spawn(app_.runtime(), read(), asio::use_future);
        if (port.wait_for(kTrayCommandLimit) != std::future_status::ready) {
            utils::logger()->warn("Tray: the proxy's port could not be read in time");
            return std::nullopt;
        }
        return port.get();
    }

    // Pauses or resumes the proxy through the same command the interface uses.
    void toggle_pause() const {
        const auto state = app_.state();
        if (!state || !interface_.router)
            return;
        const bool paused = state->proxy_manager->manager->is_paused();
        auto answer = std::make_shared<std::promise<commands::CommandAnswer>>();
        auto taken = answer->get_future();
        utils::Json args = utils::Json::object();
        args["paused"] = !paused;
        commands::Invocation invocation{
            "set_proxy_paused", commands::Payload(std::move(args)), nullptr,
            [answer](commands::CommandAnswer value) { answer->set_value(std::move(value)); }};
        if (!interface_.router->dispatch(invocation)) {
            utils::logger()->warn("Tray: cannot {} the proxy: no command for it",
                                  paused ? "resume" : "pause");
            return;
        }
        if (taken.wait_for(kTrayCommandLimit) != std::future_status::ready) {
            utils::logger()->warn("Tray: cannot {} the proxy: no answer in time",
                                  paused ? "resume" : "pause");
            return;
        }
        const auto value = taken.get();
        if (const auto* error = std::get_if<std::string>(&value))
            utils::logger()->warn("Tray: cannot {} the proxy: {}", paused ? "resume" : "pause", *error);
        else
            utils::logger()->info("Tray: proxy {}", paused ? "resumed" : "paused");
    }

    void run_action(const std::string& id) {
        tray::TrayActionEnvironment environment;
        const auto state = app_.state();
        const auto hub = interface_.server->services()->hub;
        environment.show_window = [this](std::string_view label) {
            // The interface's windows are browser tabs: only the main one can be opened from here.
            if (label != "main")
                return false;
            open_interface();
            return true;
        };
        environment.main_window_listens = [hub](std::string_view event) {
            return hub->listens("main", event);
        };
        environment.ask_main_window = [hub](std::string_view event, const utils::Json& payload) {
            (void)hub->ask("main", event, payload);
        };
        environment.toggle_pause = [this] { toggle_pause(); };
        environment.write_clipboard = [](const std::string& text) {
            for (const std::vector<std::string>& tool :
                 {std::vector<std::string>{"wl-copy"},
                  std::vector<std::string>{"xclip", "-selection", "clipboard"}}) {
                if (!utils::find_executable(tool.front()))
                    continue;
                utils::CommandSpec invocation;
                invocation.argv = tool;
                invocation.stdin_text = text;
                invocation.timeout = std::chrono::seconds(5);
                (void)utils::default_command_runner()->run(invocation);
                return;
            }
        };
        environment.print_line = [](std::string_view line) {
            std::fputs((std::string(line) + "\n").c_str(), stdout);
            std::fflush(stdout);
        };
        environment.proxy_port = [this] { return configured_port(); };
        environment.lan_address = [this] { return lan_address(); };
        environment.system_proxy_here = [](std::uint16_t port) { return tray_system_proxy_here(port); };
        environment.enable_system_proxy = [this, state](const std::string& host, std::uint16_t port) {
            if (!state)
                return;
            auto done = asio::co_spawn(app_.runtime(), commands::enable_system_proxy_impl(*state, host, port),
                                       asio::use_future);
            if (auto enabled = done.get(); !enabled)
                utils::logger()->warn("Tray: {}", enabled.error());
        };
        environment.disable_system_proxy = [this, state] {
            if (!state)
                return;
            auto done =
                asio::co_spawn(app_.runtime(), commands::disable_system_proxy_impl(*state), asio::use_future);
            if (auto disabled = done.get(); !disabled)
                utils::logger()->warn("Tray: {}", disabled.error());
        };
        environment.refresh_menu = [this] { refresh(); };
        environment.request_exit = [exits = interface_.exits] {
            return exits->request_exit(0) != ExitRequestOutcome::Waiting;
        };
        tray::handle_tray_menu_event(environment, id);
    }

    Application& app_;
    InterfaceRuntime interface_;
    std::unique_ptr<tray::StatusNotifierTray> tray_;
};

}  // namespace

void start_tray(Application& app, const InterfaceRuntime& interface) {
    static std::shared_ptr<TrayRuntime> running;
    auto runtime = std::make_shared<TrayRuntime>(app, interface);
    auto tray = tray::StatusNotifierTray::start(tray::startup_tray_menu(), runtime->callbacks());
    if (!tray) {
        utils::logger()->info("Tray: not shown, going on without it: {}", tray.error());
        return;
    }
    utils::logger()->info("Tray: shown as {}", (*tray)->service_name());
    runtime->attach(std::move(*tray));
    running = runtime;
    interface.tray->set([weak = std::weak_ptr<TrayRuntime>(runtime)] {
        if (auto self = weak.lock())
            self->refresh();
    });
    runtime->follow_system_proxy_status();
    runtime->refresh(true);
}

}  // namespace kestrow::host
