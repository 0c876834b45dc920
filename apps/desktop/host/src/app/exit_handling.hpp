#pragma once

#include <memory>
#include <thread>

#include <boost/asio/awaitable.hpp>

#include "app/application.hpp"

namespace kestrow::host {

// The cleanup before the process ends, at most once per process: the system proxy off when it points
// here, the proxy stopped, the sessions already on their way written, then unsaved sessions deleted
// (the line says how many, and how to keep sessions) and orphaned connection records removed. Each
// step is logged and the next runs regardless.
boost::asio::awaitable<void> cleanup_before_exit_async(std::shared_ptr<ProxyState> state);

// Runs the cleanup on the application's runtime and waits for it.
void cleanup_before_exit(Application& app);

// Starts the thread that waits for SIGTERM, SIGINT and SIGQUIT; the first one runs the cleanup and
// ends the process with status 0. Later signals change nothing.
std::thread start_exit_signal_thread(Application& app);

}  // namespace kestrow::host
