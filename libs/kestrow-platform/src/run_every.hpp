#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace kestrow::platform {

// A thread that calls `tick` every `period` until it is asked to stop; the returned thread asks
// (and waits for the current tick) when it goes.
template <class Tick>
std::jthread run_every(std::chrono::milliseconds period, Tick tick) {
    return std::jthread([period, tick = std::move(tick)](const std::stop_token& stop) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        while (!wake.wait_for(lock, stop, period, [&stop] { return stop.stop_requested(); }))
            tick();
    });
}

}  // namespace kestrow::platform
