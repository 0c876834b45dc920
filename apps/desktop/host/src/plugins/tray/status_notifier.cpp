#include "plugins/tray/status_notifier.hpp"

#include <unistd.h>

#if defined(KESTROW_HAVE_SDBUS)
#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "plugins/tray/dbus_menu_tree.hpp"
#endif

namespace kestrow::host::tray {

#if defined(KESTROW_HAVE_SDBUS)
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

using DbusMenuProperties = std::map<std::string, sdbus::Variant>;
// (ia{sv}av): an entry's number, its properties and its children, each one of these in a variant.
using DbusMenuLayout = sdbus::Struct<std::int32_t, DbusMenuProperties, std::vector<sdbus::Variant>>;
using DbusMenuItemProperties = sdbus::Struct<std::int32_t, DbusMenuProperties>;
using TrayPixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using TrayToolTip = sdbus::Struct<std::string, std::vector<TrayPixmap>, std::string, std::string>;

DbusMenuProperties dbus_menu_properties(const DbusMenuNode& node, const std::vector<std::string>& wanted) {
    DbusMenuProperties all;
    if (node.number != 0) {
        if (node.entry.kind == TrayEntryKind::Separator) {
            all["type"] = sdbus::Variant(std::string("separator"));
        } else {
            all["label"] = sdbus::Variant(dbus_menu_label(node.entry.label));
            all["enabled"] = sdbus::Variant(true);
        }
        all["visible"] = sdbus::Variant(true);
    }
    if (node.entry.kind == TrayEntryKind::Submenu)
        all["children-display"] = sdbus::Variant(std::string("submenu"));
    if (wanted.empty())
        return all;
    DbusMenuProperties picked;
    for (const auto& name : wanted) {
        if (const auto found = all.find(name); found != all.end())
            picked.insert(*found);
    }
    return picked;
}

DbusMenuLayout dbus_menu_layout(const DbusMenuNode& node, std::int32_t depth,
                                const std::vector<std::string>& wanted) {
    std::vector<sdbus::Variant> children;
    if (depth != 0) {
        for (const auto& child : node.children)
            children.emplace_back(dbus_menu_layout(child, depth < 0 ? -1 : depth - 1, wanted));
    }
    return DbusMenuLayout(node.number, dbus_menu_properties(node, wanted), std::move(children));
}

class SdbusStatusNotifierTray final : public StatusNotifierTray {
  public:
    SdbusStatusNotifierTray(const TrayMenu& menu, StatusNotifierCallbacks callbacks)
        : callbacks_(std::move(callbacks)), root_(number_tray_menu(menu)) {}

    ~SdbusStatusNotifierTray() override {
        if (connection_)
            connection_->leaveEventLoop();
    }

    void start() {
        connection_ = sdbus::createSessionBusConnection();
        service_ = fmt::format("org.kde.StatusNotifierItem-{}-1", ::getpid());
        connection_->requestName(service_);
        export_menu();
        export_item();
        connection_->enterEventLoopAsync();
        auto watcher = sdbus::createProxy(*connection_, kWatcherName, kWatcherPath);
        watcher->callMethod("RegisterStatusNotifierItem").onInterface(kWatcherName).withArguments(service_);
    }

    void set_menu(const TrayMenu& menu) override {
        std::uint32_t revision = 0;
        {
            const std::lock_guard lock(mutex_);
            root_ = number_tray_menu(menu);
            revision = ++revision_;
        }
        try {
            menu_object_->emitSignal("LayoutUpdated")
                .onInterface(kMenuInterface)
                .withArguments(revision, std::int32_t{0});
        } catch (const sdbus::Error&) {
            // The host reads the layout again when it next shows the menu.
        }
    }

    std::string service_name() const override { return service_; }

  private:
    void export_menu() {
        menu_object_ = sdbus::createObject(*connection_, kMenuPath);
        auto& object = *menu_object_;
        object.registerMethod("GetLayout")
            .onInterface(kMenuInterface)
            .withInputParamNames("parentId", "recursionDepth", "propertyNames")
            .withOutputParamNames("revision", "layout")
            .implementedAs([this](const std::int32_t& parent, const std::int32_t& depth,
                                  const std::vector<std::string>& names) {
                const std::lock_guard lock(mutex_);
                const auto* node = find_dbus_menu_node(root_, parent);
                if (node == nullptr)
                    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no such menu entry");
                return std::make_tuple(revision_, dbus_menu_layout(*node, depth, names));
            });
        object.registerMethod("GetGroupProperties")
            .onInterface(kMenuInterface)
            .withInputParamNames("ids", "propertyNames")
            .withOutputParamNames("properties")
            .implementedAs(
                [this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
                    const std::lock_guard lock(mutex_);
                    std::vector<DbusMenuItemProperties> found;
                    for (const auto id : ids) {
                        if (const auto* node = find_dbus_menu_node(root_, id))
                            found.emplace_back(id, dbus_menu_properties(*node, names));
                    }
                    return found;
                });
        object.registerMethod("GetProperty")
            .onInterface(kMenuInterface)
            .withInputParamNames("id", "name")
            .withOutputParamNames("value")
            .implementedAs([this](const std::int32_t& id, const std::string& name) {
                const std::lock_guard lock(mutex_);
                const auto* node = find_dbus_menu_node(root_, id);
                const auto properties = node ? dbus_menu_properties(*node, {name}) : DbusMenuProperties{};
                if (properties.empty())
                    throw sdbus::Error("org.freedesktop.DBus.Error.InvalidArgs", "no such property");
                return properties.begin()->second;
            });
        object.registerMethod("Event")
            .onInterface(kMenuInterface)
            .withInputParamNames("id", "eventId", "data", "timestamp")
            .implementedAs([this](const std::int32_t& id, const std::string& event, const sdbus::Variant&,
                                  const std::uint32_t&) { on_event(id, event); });
        object.registerMethod("EventGroup")
            .onInterface(kMenuInterface)
            .withInputParamNames("events")
            .withOutputParamNames("idErrors")
            .implementedAs(
                [this](const std::vector<
                       sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>>& events) {
                    std::vector<std::int32_t> unknown;
                    for (const auto& event : events) {
                        if (!on_event(std::get<0>(event), std::get<1>(event)))
                            unknown.push_back(std::get<0>(event));
                    }
                    return unknown;
                });
        object.registerMethod("AboutToShow")
            .onInterface(kMenuInterface)
            .withInputParamNames("id")
            .withOutputParamNames("needUpdate")
            .implementedAs([](const std::int32_t&) { return false; });
        object.registerMethod("AboutToShowGroup")
            .onInterface(kMenuInterface)
            .withInputParamNames("ids")
            .withOutputParamNames("updatesNeeded", "idErrors")
            .implementedAs([](const std::vector<std::int32_t>&) {
                return std::make_tuple(std::vector<std::int32_t>{}, std::vector<std::int32_t>{});
            });
        object.registerProperty("Version").onInterface(kMenuInterface).withGetter([] {
            return std::uint32_t{3};
        });
        object.registerProperty("TextDirection").onInterface(kMenuInterface).withGetter([] {
            return std::string("ltr");
        });
        object.registerProperty("Status").onInterface(kMenuInterface).withGetter([] {
            return std::string("normal");
        });
        object.registerProperty("IconThemePath").onInterface(kMenuInterface).withGetter([] {
            return std::vector<std::string>{};
        });
        object.registerSignal("LayoutUpdated")
            .onInterface(kMenuInterface)
            .withParameters<std::uint32_t, std::int32_t>();
        object.registerSignal("ItemsPropertiesUpdated")
            .onInterface(kMenuInterface)
            .withParameters<std::vector<DbusMenuItemProperties>,
                            std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>();
        object.finishRegistration();
    }

    void export_item() {
        item_object_ = sdbus::createObject(*connection_, kItemPath);
        auto& object = *item_object_;
        const auto text = [](const char* value) { return [value] { return std::string(value); }; };
        object.registerProperty("Category").onInterface(kItemInterface).withGetter(text("ApplicationStatus"));
        object.registerProperty("Id").onInterface(kItemInterface).withGetter(text("kestrow"));
        object.registerProperty("Title").onInterface(kItemInterface).withGetter(text("Kestrow"));
        object.registerProperty("Status").onInterface(kItemInterface).withGetter(text("Active"));
        object.registerProperty("IconName").onInterface(kItemInterface).withGetter(text("network-server"));
        object.registerProperty("OverlayIconName").onInterface(kItemInterface).withGetter(text(""));
        object.registerProperty("AttentionIconName").onInterface(kItemInterface).withGetter(text(""));
        object.registerProperty("IconThemePath").onInterface(kItemInterface).withGetter(text(""));
        object.registerProperty("WindowId").onInterface(kItemInterface).withGetter([] {
            return std::int32_t{0};
        });
        object.registerProperty("ItemIsMenu").onInterface(kItemInterface).withGetter([] { return true; });
        object.registerProperty("Menu").onInterface(kItemInterface).withGetter([] {
            return sdbus::ObjectPath(kMenuPath);
        });
        object.registerProperty("ToolTip").onInterface(kItemInterface).withGetter([] {
            return TrayToolTip(std::string(), std::vector<TrayPixmap>{}, std::string("Kestrow"),
                               std::string());
        });
        object.registerMethod("Activate")
            .onInterface(kItemInterface)
            .withInputParamNames("x", "y")
            .implementedAs([this](const std::int32_t&, const std::int32_t&) {
                if (callbacks_.on_activate)
                    callbacks_.on_activate();
            });
        object.registerMethod("SecondaryActivate")
            .onInterface(kItemInterface)
            .withInputParamNames("x", "y")
            .implementedAs([](const std::int32_t&, const std::int32_t&) {});
        object.registerMethod("ContextMenu")
            .onInterface(kItemInterface)
            .withInputParamNames("x", "y")
            .implementedAs([](const std::int32_t&, const std::int32_t&) {});
        object.registerMethod("Scroll")
            .onInterface(kItemInterface)
            .withInputParamNames("delta", "orientation")
            .implementedAs([](const std::int32_t&, const std::string&) {});
        for (const char* signal : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"})
            object.registerSignal(signal).onInterface(kItemInterface);
        object.registerSignal("NewStatus").onInterface(kItemInterface).withParameters<std::string>();
        object.finishRegistration();
    }

    // A click on an entry runs its action; false when there is no such entry.
    bool on_event(std::int32_t number, const std::string& event) {
        std::string id;
        {
            const std::lock_guard lock(mutex_);
            const auto* node = find_dbus_menu_node(root_, number);
            if (node == nullptr)
                return false;
            id = node->entry.id;
        }
        if (event == "clicked" && !id.empty() && callbacks_.on_menu_event)
            callbacks_.on_menu_event(id);
        return true;
    }

    StatusNotifierCallbacks callbacks_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> menu_object_;
    std::unique_ptr<sdbus::IObject> item_object_;
    std::string service_;
    std::mutex mutex_;
    DbusMenuNode root_;
    std::uint32_t revision_{1};
};

}  // namespace

std::expected<std::unique_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::start(
    const TrayMenu& menu, StatusNotifierCallbacks callbacks) {
    try {
        auto tray = std::make_unique<SdbusStatusNotifierTray>(menu, std::move(callbacks));
        tray->start();
        return tray;
    } catch (const sdbus::Error& error) {
        return std::unexpected(fmt::format("{} ({})", error.getMessage(), error.getName()));
    }
}

#else

std::expected<std::unique_ptr<StatusNotifierTray>, std::string> StatusNotifierTray::start(
    const TrayMenu&, StatusNotifierCallbacks) {
    return std::unexpected(std::string("this build has no D-Bus support"));
}

#endif

}  // namespace kestrow::host::tray
