#pragma once

#include "kestrow/protocols/engines/http1/stream_io.hpp"
#include "kestrow/rules/throttle_config.hpp"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// Small pieces the forwarding pipelines share.
namespace kestrow::protocols::pipeline {

// Finishes a message on `stream`: a stream with its own flush (the TLS adapter) is flushed; a plain
// socket writes straight through and has nothing to flush.
template <class S>
boost::asio::awaitable<boost::system::error_code> flush_stream(S& stream) {
    if constexpr (requires { stream.is_tls(); }) {
        // A plain stream behind the adapter has nothing to flush: no coroutine for it.
        if (!stream.is_tls())
            co_return boost::system::error_code{};
    }
    if constexpr (requires { stream.flush(); }) {
        co_await stream.flush();
    }
    co_return boost::system::error_code{};
}

// Sleeps `ms` milliseconds on the calling coroutine's timer.
inline boost::asio::awaitable<void> sleep_ms(std::uint32_t ms) {
    if (ms == 0)
        co_return;
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    timer.expires_after(std::chrono::milliseconds(ms));
    boost::system::error_code ignored;
    co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
}

// "None" or "Some(ThrottleConfig { ... })", for log lines.
inline std::string debug_throttle(const std::optional<rules::ThrottleConfig>& config) {
    return config ? "Some(" + rules::debug_text(*config) + ")" : std::string("None");
}

}  // namespace kestrow::protocols::pipeline
