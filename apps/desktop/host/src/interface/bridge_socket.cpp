#include "interface/bridge_socket.hpp"

#include <charconv>
#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "interface/access_check.hpp"
#include "interface/bridge_outbox.hpp"
#include "kestrow/utils/log.hpp"

namespace kestrow::host::interface {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

constexpr std::size_t kBridgeMessageLimit = 64 * 1024 * 1024;

// One window's socket and the texts waiting for it: filled from any thread, drained by one writer.
// Both coroutines run on the connection's strand and share this state.
struct BridgeSocketState {
    explicit BridgeSocketState(beast::tcp_stream stream)
        : socket(std::move(stream)), wake(socket.get_executor()) {}

    websocket::stream<beast::tcp_stream> socket;
    asio::steady_timer wake;
    std::mutex mutex;
    // A window that stops reading gets gap markers for its streams and, past the outbox's hard
    // limit, is cut off rather than let its queue grow without bound.
    BridgeOutbox outbox;
    bool closed{false};
    bool overflowed{false};
    // The writer is (about to be) parked on `wake` with nothing to send. Only then does a new text
    // need to wake it: a writer that is busy takes every queued text with its next frame, so a burst
    // of live events costs one wake, not one per event.
    bool writer_idle{false};
};

// A page that asks for it (`reads=1` on the socket's address) reports the frames it has handled in
// messages of their own, {"read":<frames>}, which bound its live streams (see BridgeOutbox).
constexpr std::string_view kReadReportPrefix = R"({"read":)";

std::optional<std::uint64_t> read_report(std::string_view text) {
    if (!text.starts_with(kReadReportPrefix) || !text.ends_with('}')) {
        return std::nullopt;
    }
    const auto digits = text.substr(kReadReportPrefix.size(), text.size() - kReadReportPrefix.size() - 1);
    std::uint64_t frames = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), frames);
    if (error != std::errc{} || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return frames;
}

asio::awaitable<void> write_bridge_outbox(std::shared_ptr<BridgeSocketState> state) {
    for (;;) {
        std::string next;
        bool have_next = false;
        {
            const std::lock_guard lock(state->mutex);
            if (state->closed) {
                co_return;
            }
            if (state->overflowed) {
                state->closed = true;
                break;
            }
            if (auto frame = state->outbox.take_frame()) {
                next = std::move(*frame);
                have_next = true;
            } else {
                state->writer_idle = true;
            }
        }
        if (!have_next) {
            // A new text cancels this wait (posted to the same strand).
            state->wake.expires_after(std::chrono::hours(24));
            co_await state->wake.async_wait(asio::as_tuple(asio::use_awaitable));
            continue;
        }
        state->socket.text(true);
        auto [error, written] =
            co_await state->socket.async_write(asio::buffer(next), asio::as_tuple(asio::use_awaitable));
        (void)written;
        if (error) {
            break;
        }
    }
    beast::error_code ignored;
    beast::get_lowest_layer(state->socket).socket().close(ignored);
}

}  // namespace

asio::awaitable<void> run_bridge_socket(beast::tcp_stream stream,
                                        beast::http::request<beast::http::string_body> request,
                                        std::string label, std::shared_ptr<BridgeServices> services) {
    const auto executor = co_await asio::this_coro::executor;
    auto state = std::make_shared<BridgeSocketState>(std::move(stream));
    const std::string_view target(request.target().data(), request.target().size());
    if (query_parameter(target, "reads") == "1") {
        state->outbox.count_unread_frames();
    }
    beast::get_lowest_layer(state->socket).expires_never();
    state->socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    state->socket.read_message_max(kBridgeMessageLimit);
    auto [accept_error] = co_await state->socket.async_accept(request, asio::as_tuple(asio::use_awaitable));
    if (accept_error) {
        co_return;
    }

    std::weak_ptr<BridgeSocketState> weak_state = state;
    auto connection = std::make_shared<BridgeConnection>(
        label, services,
        [weak_state, executor, label](std::vector<std::string> texts,
                                      std::optional<std::uint64_t> stream_channel, std::uint64_t lost) {
            const auto held = weak_state.lock();
            if (!held) {
                return;
            }
            {
                const std::lock_guard lock(held->mutex);
                if (held->closed) {
                    return;
                }
                if (stream_channel && lost > 0) {
                    held->outbox.mark_lost(*stream_channel, lost);
                    // Behind, the marker waits for the window's reads, which wake the writer.
                    if (!held->outbox.gap_markers_due()) {
                        return;
                    }
                } else if (stream_channel) {
                    // Pushed together, they go out in one frame rather than as the writer wakes.
                    for (auto& text : texts) {
                        held->outbox.push_stream(*stream_channel, std::move(text));
                    }
                } else {
                    for (auto& text : texts) {
                        if (!held->overflowed && !held->outbox.push(std::move(text))) {
                            held->overflowed = true;
                            utils::logger()->warn("Interface window '{}' reads nothing: its socket is closed",
                                                  label);
                        }
                    }
                }
                if (!std::exchange(held->writer_idle, false) && !held->overflowed) {
                    return;
                }
            }
            asio::post(executor, [weak_state] {
                if (const auto again = weak_state.lock()) {
                    again->wake.cancel();
                }
            });
        },
        [weak_state](std::uint64_t channel) {
            const auto held = weak_state.lock();
            if (!held) {
                return false;
            }
            const std::lock_guard lock(held->mutex);
            return held->outbox.drops_stream_values(channel);
        });
    connection->open();
    utils::logger()->info("Interface window '{}' connected", label);

    asio::co_spawn(executor, write_bridge_outbox(state), asio::detached);
    beast::flat_buffer buffer;
    for (;;) {
        auto [error, read] = co_await state->socket.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        (void)read;
        if (error) {
            break;
        }
        if (state->socket.got_text()) {
            const auto data = buffer.cdata();
            const std::string_view text(static_cast<const char*>(data.data()), data.size());
            if (const auto frames = read_report(text)) {
                bool wake_writer = false;
                {
                    const std::lock_guard lock(state->mutex);
                    state->outbox.frames_read(*frames);
                    // Gap markers held back while the page was behind may be due now.
                    wake_writer = !state->outbox.empty() && std::exchange(state->writer_idle, false);
                }
                if (wake_writer) {
                    state->wake.cancel();
                }
            } else {
                connection->on_message(text);
            }
        }
        buffer.consume(buffer.size());
    }
    connection->close();
    {
        const std::lock_guard lock(state->mutex);
        state->closed = true;
    }
    state->wake.cancel();
    utils::logger()->info("Interface window '{}' disconnected", label);
}

}  // namespace kestrow::host::interface
