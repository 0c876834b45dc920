#include "engines/http2/h2_signal.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;

// Runs the context until `done` holds, on `threads` threads, within a bound.
template <class Done>
bool h2st_run_until(asio::io_context& io, int threads, Done done) {
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([&io] { io.run_for(std::chrono::seconds(10)); });
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < give_up)
        io.run_for(std::chrono::milliseconds(10));
    io.stop();
    for (auto& helper : helpers)
        helper.join();
    return done();
}

// Every waiter wakes on a notify; a notify nobody waits for is not kept for a later wait.
TEST(H2Signal, NotifyWakesEveryWaiterOnTheStrand) {
    asio::io_context io;
    const H2Strand strand = asio::make_strand(io.get_executor());
    H2Signal signal(strand);
    constexpr int kWaiters = 16;
    std::atomic<int> woken = 0;
    std::atomic<bool> off_strand = false;
    bool late_woken = false;
    asio::post(strand, [&] {
        signal.notify();
        for (int i = 0; i < kWaiters; ++i)
            asio::co_spawn(
                strand,
                [&]() -> asio::awaitable<void> {
                    co_await signal.wait();
                    if (!strand.running_in_this_thread())
                        off_strand = true;
                    ++woken;
                },
                asio::detached);
        asio::post(strand, [&] { signal.notify(); });
    });
    EXPECT_TRUE(h2st_run_until(io, 4, [&] { return woken == kWaiters; }));
    EXPECT_FALSE(off_strand);

    asio::io_context again;
    const H2Strand second = asio::make_strand(again.get_executor());
    H2Signal unheard(second);
    asio::post(second, [&] {
        unheard.notify();
        asio::co_spawn(
            second,
            [&]() -> asio::awaitable<void> {
                co_await unheard.wait();
                late_woken = true;
            },
            asio::detached);
    });
    // Everything ready has run; the waiter is still waiting.
    while (again.poll() > 0) {
    }
    EXPECT_FALSE(late_woken);
}

// A cancelled wait ends without a notify; the other waiters keep waiting, and a later notify wakes
// only them.
TEST(H2Signal, CancelledWaitEndsAloneAndLeavesTheOthers) {
    asio::io_context io;
    const H2Strand strand = asio::make_strand(io.get_executor());
    H2Signal signal(strand);
    asio::cancellation_signal cancel;
    std::atomic<bool> cancelled_done = false;
    std::atomic<int> others_done = 0;
    std::atomic<bool> notified = false;
    asio::post(strand, [&] {
        asio::co_spawn(
            strand, [&]() -> asio::awaitable<void> { co_await signal.wait(); },
            asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { cancelled_done = true; }));
        for (int i = 0; i < 2; ++i)
            asio::co_spawn(
                strand,
                [&]() -> asio::awaitable<void> {
                    co_await signal.wait();
                    EXPECT_TRUE(notified);
                    ++others_done;
                },
                asio::detached);
        asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
    });
    EXPECT_TRUE(h2st_run_until(io, 2, [&] { return cancelled_done.load(); }));
    EXPECT_EQ(others_done, 0);

    io.restart();
    asio::post(strand, [&] {
        notified = true;
        signal.notify();
    });
    EXPECT_TRUE(h2st_run_until(io, 2, [&] { return others_done == 2; }));
}

}  // namespace
}  // namespace kestrow::protocols::http2
