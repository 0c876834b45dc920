#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "kestrow/core/session_hooks.hpp"

#include "kestrow/test_support/ports.hpp"
#include "kestrow/test_support/temp_dir.hpp"

namespace kestrow::core::testing {

using kestrow::test_support::ScopedEnv;
using kestrow::test_support::TempDir;

// An io_context run by two threads for the whole test, so detached tasks (accept loop, poller)
// keep running while the test waits for a result.
class IoThreads {
  public:
    IoThreads() : guard_(boost::asio::make_work_guard(io_)) {
        for (int i = 0; i < 2; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~IoThreads() {
        io_.stop();
        for (auto& thread : threads_)
            thread.join();
    }
    boost::asio::io_context& io() { return io_; }

    template <class T>
    T run(boost::asio::awaitable<T> task) {
        std::promise<T> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr error, T value) {
            if (error) {
                promise.set_exception(error);
            } else {
                promise.set_value(std::move(value));
            }
        });
        return future.get();
    }

    void run(boost::asio::awaitable<void> task) {
        std::promise<void> promise;
        auto future = promise.get_future();
        boost::asio::co_spawn(io_, std::move(task), [&promise](std::exception_ptr error) {
            if (error) {
                promise.set_exception(error);
            } else {
                promise.set_value();
            }
        });
        future.get();
    }

  private:
    boost::asio::io_context io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

using kestrow::test_support::free_port_run;

// Records the connection callbacks; everything else is ignored.
class ConnectionRecordingHooks final : public SessionHooks {
  public:
    std::mutex mutex;
    std::vector<std::string> calls;

    std::vector<std::string> snapshot() {
        const std::lock_guard lock(mutex);
        return calls;
    }
    void record(std::string line) {
        const std::lock_guard lock(mutex);
        calls.push_back(std::move(line));
    }

    Task<std::string> on_connection_accepted(ConnectionInfo info, const metrics::Timing&) override {
        record("accepted:" + info.protocol + ":" + info.proxy_protocol);
        co_return "conn-1";
    }
    Task<void> on_connection_closed(const std::string& id, CloseReason reason) override {
        record("closed:" + id + ":" + (reason.kind == CloseReason::Kind::Normal ? "Normal" : "Other"));
        co_return;
    }
    Task<std::string> on_session_started(SessionInit, const metrics::Timing&) override { co_return "s"; }
    Task<Session> on_session_completed(const std::string&, SessionFinalInfo,
                                       const metrics::Timing&) override {
        co_return Session{};
    }
    Task<void> on_tcp_connected(const std::string&, std::uint64_t, std::uint64_t) override { co_return; }
    Task<void> on_proxy_selected(const std::string&, ProxyInfo) override { co_return; }
    Task<void> on_tls_handshake_complete(const std::string&, const std::string&, TlsInfo) override {
        co_return;
    }
    Task<void> on_tls_handshake_failed(const std::string&, const std::string&) override { co_return; }
    Task<void> on_request_received(const std::string&, RequestInfo) override { co_return; }
    Task<void> on_response_received(const std::string&, ResponseInfo) override { co_return; }
    Task<void> on_data_transferred(const std::string&, std::uint64_t, std::uint64_t) override { co_return; }
    Task<void> on_upstream_timing(const std::string&, std::uint64_t, std::uint64_t,
                                  std::optional<DnsResult>) override {
        co_return;
    }
    Task<void> on_tls_handshake_start(const std::string&) override { co_return; }
    Task<void> on_mitm_cert_ready(const std::string&) override { co_return; }
    Task<void> on_response_timing(const std::string&, std::uint64_t, std::uint64_t) override { co_return; }
    Task<void> on_server_connected(const std::string&, Endpoint, std::optional<Endpoint>) override {
        co_return;
    }
    Task<void> on_alpn_negotiated_change(const std::string&, std::string) override { co_return; }
    Task<void> on_rules_matched(const std::string&, std::vector<rules::MatchedRule>) override { co_return; }
};

}  // namespace kestrow::core::testing
