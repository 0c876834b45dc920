#pragma once

#include "kestrow/protocols/engines/http1/bytes.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrow/test_support/log_capture.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::protocols::http1::testing {

using kestrow::test_support::LogCapture;
using kestrow::test_support::TempDir;

namespace asio = boost::asio;

// Runs `io` until one coroutine completes and returns its value.
template <class T>
T run(asio::io_context& io, asio::awaitable<T> task) {
    std::optional<T> out;
    std::exception_ptr failure;
    // The value is stored from inside the coroutine: co_spawn's own result slot wants a
    // default-constructible T.
    auto wrapper = [](asio::awaitable<T> inner, std::optional<T>& slot) -> asio::awaitable<void> {
        slot.emplace(co_await std::move(inner));
    };
    // The work guard keeps the loop alive while the task waits on something that is not an Asio
    // operation of this context (the blocking pool); the loop stops as soon as the task is done,
    // so helper coroutines still waiting (an in-test peer) do not keep this call from returning.
    auto guard = asio::make_work_guard(io);
    asio::co_spawn(io, wrapper(std::move(task), out), [&](std::exception_ptr e) {
        failure = e;
        guard.reset();
        io.stop();
    });
    io.restart();
    io.run();
    if (failure)
        std::rethrow_exception(failure);
    if (!out)
        throw std::logic_error("the event loop stopped before the task finished");
    return std::move(*out);
}

inline std::string text_of(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
inline Bytes bytes_of(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// An in-memory stream that hands out scripted pieces, one per read (a piece larger than the
// caller's buffer is handed out over several reads), then ends cleanly or with `final_error`.
// Everything written to it is recorded, one entry per write call; writes can be made to fail.
class ScriptedStream {
  public:
    using executor_type = asio::any_io_executor;

    ScriptedStream(executor_type ex, std::vector<std::string> pieces) : ex_(std::move(ex)) {
        for (auto& p : pieces)
            pieces_.push_back(std::move(p));
    }

    executor_type get_executor() const { return ex_; }

    // After the script: this error instead of a clean end.
    boost::system::error_code final_error;
    // Write calls after this many succeed fail with broken_pipe.
    std::optional<std::size_t> fail_writes_after;
    std::vector<std::string> writes;
    std::size_t reads = 0;
    std::size_t largest_read_request = 0;

    std::string written() const {
        std::string all;
        for (const auto& w : writes)
            all += w;
        return all;
    }
    // Bytes of the script not read yet.
    std::string unread() const {
        std::string all;
        for (const auto& p : pieces_)
            all += p;
        return all;
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        ++reads;
        const auto target = *asio::buffer_sequence_begin(buffers);
        largest_read_request = std::max(largest_read_request, target.size());
        boost::system::error_code error;
        std::size_t n = 0;
        if (pieces_.empty()) {
            error = final_error ? final_error : asio::error::eof;
        } else {
            auto& front = pieces_.front();
            n = std::min(front.size(), target.size());
            std::memcpy(target.data(), front.data(), n);
            front.erase(0, n);
            if (front.empty())
                pieces_.pop_front();
        }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, executor_type ex, boost::system::error_code e, std::size_t count) {
                asio::post(ex, [h = std::move(handler), e, count]() mutable { std::move(h)(e, count); });
            },
            token, ex_, error, n);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        boost::system::error_code error;
        std::size_t n = 0;
        if (fail_writes_after && writes.size() >= *fail_writes_after) {
            error = asio::error::broken_pipe;
        } else {
            std::string piece;
            for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
                 ++it) {
                piece.append(static_cast<const char*>((*it).data()), (*it).size());
            }
            n = piece.size();
            writes.push_back(std::move(piece));
        }
        return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [](auto handler, executor_type ex, boost::system::error_code e, std::size_t count) {
                asio::post(ex, [h = std::move(handler), e, count]() mutable { std::move(h)(e, count); });
            },
            token, ex_, error, n);
    }

  private:
    executor_type ex_;
    std::deque<std::string> pieces_;
};

// A limiter that records what it was asked for and never waits.
struct RecordingLimiter {
    std::vector<std::uint64_t> calls;
    asio::awaitable<void> consume(std::uint64_t n) {
        calls.push_back(n);
        co_return;
    }
};

// A connected pair of loopback TCP sockets.
struct SocketPair {
    asio::ip::tcp::socket client;
    asio::ip::tcp::socket server;
};

inline SocketPair make_socket_pair(asio::io_context& io) {
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    asio::ip::tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    server.set_option(asio::ip::tcp::no_delay(true));
    client.set_option(asio::ip::tcp::no_delay(true));
    return SocketPair{std::move(client), std::move(server)};
}

// Writes `pieces` one by one with a short pause between them (so the reader tends to see them as
// separate segments; correctness never depends on it), then closes the sending side.
inline asio::awaitable<void> send_pieces(asio::ip::tcp::socket& socket, std::vector<std::string> pieces,
                                         bool close_after = true) {
    asio::steady_timer timer(socket.get_executor());
    for (const auto& piece : pieces) {
        co_await asio::async_write(socket, asio::buffer(piece), asio::use_awaitable);
        timer.expires_after(std::chrono::milliseconds(2));
        co_await timer.async_wait(asio::use_awaitable);
    }
    if (close_after) {
        boost::system::error_code ignored;
        socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    }
}

// Reads until the peer closes (or a read fails); everything that arrived.
inline asio::awaitable<std::string> read_to_end(asio::ip::tcp::socket& socket) {
    std::string out;
    std::array<char, 4096> block{};
    for (;;) {
        auto [error, n] =
            co_await socket.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
        out.append(block.data(), n);
        if (error || n == 0)
            co_return out;
    }
}

// Sends back what arrives until the peer ends its side, then ends its own.
inline asio::awaitable<void> echo_until_end(asio::ip::tcp::socket& socket) {
    std::array<char, 1024> block{};
    for (;;) {
        auto [error, n] =
            co_await socket.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
        if (error || n == 0)
            break;
        co_await asio::async_write(socket, asio::buffer(block.data(), n), asio::use_awaitable);
    }
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
}

// An echo origin for one connection.
inline asio::awaitable<void> echo_once(asio::ip::tcp::acceptor& acceptor) {
    auto socket = co_await acceptor.async_accept(asio::use_awaitable);
    co_await echo_until_end(socket);
}

}  // namespace kestrow::protocols::http1::testing
