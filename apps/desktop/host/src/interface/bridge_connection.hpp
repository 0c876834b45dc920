#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "interface/deep_links.hpp"
#include "interface/event_hub.hpp"
#include "interface/preference_store.hpp"
#include "kestrow/commands/command_router.hpp"

namespace kestrow::host::interface {

// What every window's bridge shares: the router, the event relay and the preference store.
struct BridgeServices {
    std::shared_ptr<commands::CommandRouter> router;
    std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
    std::shared_ptr<PreferenceStore> preferences;
    // The links of this program's scheme: the ones it started with and those handed over later.
    std::shared_ptr<DeepLinks> deep_links = std::make_shared<DeepLinks>();
    // The directories whose image files the page may load (its icon caches).
    std::vector<std::filesystem::path> page_file_roots;
};

// The message handling of one window's socket, apart from the socket itself.
//
// From the window:  {"id": <any>, "cmd": "<name>", "args": {...}}
//                   commands named "plugin:<area>|<command>" are the shell's own (capability-checked)
// To the window:    {"id": <same>, "ok": <value>}  or  {"id": <same>, "err": "<text>"}, exactly once
//                   {"chan": N, "value": <value>}    a value on channel N, in the order sent
//                   {"chan": N, "gap": <count>}      values of stream channel N were dropped (the
//                                                    window fell behind); later values follow
//                   {"event": "<name>", "payload": <value>}  a shell event
// A text argument "__CHANNEL__:N" binds channel N of this window (the router reads the token).
class BridgeConnection final : public EventEndpoint, public std::enable_shared_from_this<BridgeConnection> {
  public:
    // Takes the outgoing texts; called from any thread, in the order of the sends. Values of a
    // stream channel come with the channel's id, several at a time: each may be dropped for a gap
    // marker. No texts and a channel stand for `lost` values of that stream that never reached the
    // socket.
    using Outbox = std::function<void(std::vector<std::string> texts,
                                      std::optional<std::uint64_t> stream_channel, std::uint64_t lost)>;
    // Whether the outbox drops the values of stream channel `channel` now; called from any thread.
    using StreamDropping = std::function<bool(std::uint64_t channel)>;

    BridgeConnection(std::string label, std::shared_ptr<BridgeServices> services, Outbox outbox,
                     StreamDropping stream_dropping = {});
    ~BridgeConnection() override;

    // Registers with the event relay; call once after construction.
    void open();
    // One text message from the window.
    void on_message(std::string_view text);
    // The socket has gone: channels report closed, events and answers are dropped.
    void close();
    bool is_open() const { return open_.load(); }

    std::string window_label() const override { return label_; }
    void deliver(std::string text) override;
    // Values of stream channel `channel`, in order, which the outbox may drop when the window falls
    // behind.
    void deliver_stream(std::uint64_t channel, std::vector<std::string> texts);
    // `lost` values of stream channel `channel` were dropped before they got here: the window gets a
    // gap marker before the channel's next value.
    void deliver_stream_gap(std::uint64_t channel, std::uint64_t lost);
    // Whether a value of stream channel `channel` delivered now would be dropped.
    bool stream_dropping(std::uint64_t channel) const {
        return stream_dropping_ && stream_dropping_(channel);
    }

  private:
    void invoke(utils::Json id, std::string command, utils::Json args);

    std::string label_;
    std::shared_ptr<BridgeServices> services_;
    Outbox outbox_;
    StreamDropping stream_dropping_;
    std::atomic<bool> open_{true};
};

}  // namespace kestrow::host::interface
