#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kestrow/utils/json_value.hpp"

// One command call as the interface transport hands it over: a name, a payload, the window it came
// from and a responder that takes exactly one answer. The router knows nothing else of the transport.
namespace kestrow::commands {

// A success already written as compact JSON text: the bytes dump_compact gives for the value. Large
// replies come this way so that no value is built only to be written out.
struct JsonText {
    std::string text;
};

// A success whose value is a byte string (a stored body). A transport that can carry bytes sends
// them as they are; one that speaks JSON writes them as the list of byte values.
struct ByteAnswer {
    std::vector<std::uint8_t> bytes;
};

// A success is the bare JSON of the command's value (as a value, as its text, or as the bytes of a
// byte-list value); a failure is the bare error text.
using CommandAnswer = std::variant<utils::Json, std::string, JsonText, ByteAnswer>;

// A payload delivered as raw bytes instead of JSON. No command reads one.
struct RawPayload {
    std::vector<std::uint8_t> bytes;
};

using Payload = std::variant<utils::Json, RawPayload>;

// A streaming channel back to the window that invoked a subscription command. Values arrive at the
// window in the order they are sent. Safe to call from any thread.
class Channel {
  public:
    virtual ~Channel() = default;
    // Queues one value; false once the window has gone (the sender then stops).
    virtual bool send(utils::Json value) = 0;
    // The same for a value already encoded as compact JSON text, so that one encoding serves every
    // window. A channel that cannot take text as it is reads it back into a value.
    virtual bool send_json_text(std::string_view json_text);
    // Several such values at once, in order: a window then gets them together rather than one by one.
    virtual bool send_json_texts(std::span<const std::string_view> json_texts);
    // Tells the window that `lost` values of this stream never reached it (the sender fell behind),
    // so that it reads again what it missed; false once the window has gone. A channel that has no
    // way to say so only reports whether it is open.
    virtual bool send_gap(std::uint64_t lost) {
        (void)lost;
        return is_open();
    }
    virtual bool is_open() const = 0;
    // Whether a value sent now would be dropped because the window is behind its stream: the
    // sender may then count it lost (`send_gap`) without making it.
    virtual bool drops_values() const { return false; }
};

// The window an invocation came from.
class InvokingWindow {
  public:
    virtual ~InvokingWindow() = default;
    // The window's label ("main", "rules", ...), as the window-label registry names it.
    virtual std::string label() const = 0;
    // Binds channel `id` of this window (the number after "__CHANNEL__:" in a token).
    virtual std::shared_ptr<Channel> bind_channel(std::uint64_t id) = 0;
};

// The running application as commands see it: the shell-level actions a command body may take.
// Implemented by the host.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Sends a shell event to every open window ("preferences:updated", "app-exit-requested", ...).
    virtual void emit(std::string_view event, const utils::Json& payload) = 0;
    // Ends the application through its normal exit path (cleanup first).
    virtual void exit(int code) = 0;
    // Asks to quit: goes ahead only once the exit was confirmed; until then the windows are asked
    // with the event "app-exit-requested" and their answer is `confirm_exit`.
    virtual void request_exit() { emit("app-exit-requested", utils::Json()); }
    // Builds the tray menu afresh from the current state and sets it; the failure text names the
    // step. A shell without a tray has nothing to rebuild.
    virtual std::expected<void, std::string> refresh_tray_menu() { return {}; }
};

// Takes the one answer of an invocation. Called exactly once, from any thread.
using Responder = std::function<void(CommandAnswer)>;

struct Invocation {
    std::string command;
    Payload payload;
    std::shared_ptr<InvokingWindow> window;
    Responder respond;
};

}  // namespace kestrow::commands
