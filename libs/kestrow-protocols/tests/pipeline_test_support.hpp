#pragma once

#include "http1_test_support.hpp"

#include "kestrow/core/breakpoint/breakpoint_manager.hpp"
#include "kestrow/core/protocol_session_hooks.hpp"
#include "kestrow/net/throttle.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrow::protocols::http1::testing {

// Session hooks that record what the toolkit reports.
class RecordingHooks : public core::ProtocolSessionHooks {
  public:
    std::vector<core::SessionInit> started;
    std::vector<std::pair<std::string, core::RequestInfo>> requests;
    std::vector<std::pair<std::string, core::ResponseInfo>> responses;
    std::vector<std::string> completed;
    std::vector<metrics::Timing> timings;

    Task<std::string> on_connection_accepted(core::ConnectionInfo, const metrics::Timing&) override {
        co_return "CONN1";
    }
    Task<void> on_connection_closed(const std::string&, core::CloseReason) override { co_return; }
    Task<std::string> on_session_started(core::SessionInit init, const metrics::Timing& timing) override {
        started.push_back(std::move(init));
        timings.push_back(timing);
        co_return "SES" + std::to_string(started.size());
    }
    Task<core::Session> on_session_completed(const std::string& session_id, core::SessionFinalInfo,
                                             const metrics::Timing& timing) override {
        completed.push_back(session_id);
        timings.push_back(timing);
        core::Session session;
        session.id = session_id;
        co_return session;
    }
    Task<void> on_tcp_connected(const std::string&, std::uint64_t, std::uint64_t) override { co_return; }
    Task<void> on_proxy_selected(const std::string&, core::ProxyInfo) override { co_return; }
    Task<void> on_tls_handshake_complete(const std::string&, const std::string&, core::TlsInfo) override {
        co_return;
    }
    Task<void> on_tls_handshake_failed(const std::string&, const std::string&) override { co_return; }
    Task<void> on_request_received(const std::string& session_id, core::RequestInfo request) override {
        requests.emplace_back(session_id, std::move(request));
        co_return;
    }
    Task<void> on_response_received(const std::string& session_id, core::ResponseInfo response) override {
        responses.emplace_back(session_id, std::move(response));
        co_return;
    }
    Task<void> on_data_transferred(const std::string&, std::uint64_t, std::uint64_t) override { co_return; }
    Task<void> on_upstream_timing(const std::string&, std::uint64_t, std::uint64_t,
                                  std::optional<core::DnsResult>) override {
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

// A clock that never waits: every sleep is recorded and moves the time forward by its length, so
// throttling is observable without real time passing.
class ManualThrottleClock : public net::ThrottleClock {
  public:
    time_point now() const override { return now_; }
    boost::asio::awaitable<void> sleep_for(std::chrono::nanoseconds wait) const override {
        sleeps.push_back(wait);
        now_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
        co_return;
    }
    std::chrono::nanoseconds total_sleep() const {
        std::chrono::nanoseconds sum{0};
        for (const auto s : sleeps)
            sum += s;
        return sum;
    }
    mutable std::vector<std::chrono::nanoseconds> sleeps;

  private:
    mutable time_point now_{std::chrono::steady_clock::time_point{} + std::chrono::hours(1)};
};

// The user at the breakpoint window: installs a process-wide manager and answers each hit with the
// next scripted decision (continue when the script is used up), keeping the hits it saw.
class BreakpointUser {
  public:
    explicit BreakpointUser(boost::asio::io_context& io)
        : manager_(std::make_shared<core::breakpoint::BreakpointManager>(16)) {
        (void)core::breakpoint::set_global_breakpoint_manager(manager_);
        boost::asio::co_spawn(io, answer(manager_->subscribe()), boost::asio::detached);
    }
    ~BreakpointUser() { (void)core::breakpoint::set_global_breakpoint_manager(nullptr); }
    BreakpointUser(const BreakpointUser&) = delete;
    BreakpointUser& operator=(const BreakpointUser&) = delete;

    void then_continue() { script_.push_back({core::breakpoint::BreakpointDecisionAction::Continue, {}}); }
    void then_abort() { script_.push_back({core::breakpoint::BreakpointDecisionAction::Abort, {}}); }
    void then_patch(core::breakpoint::BreakpointPatch patch) {
        script_.push_back({core::breakpoint::BreakpointDecisionAction::ContinueWithPatch, std::move(patch)});
    }

    std::vector<core::breakpoint::BreakpointHitEvent> hits;

  private:
    struct Step {
        core::breakpoint::BreakpointDecisionAction action;
        std::optional<core::breakpoint::BreakpointPatch> patch;
    };

    boost::asio::awaitable<void> answer(
        utils::Broadcast<core::breakpoint::BreakpointEvent>::Receiver events) {
        for (;;) {
            auto event = co_await events.recv();
            if (!event) {
                if (event.error().kind == utils::BroadcastRecvError::Kind::Closed)
                    co_return;
                continue;
            }
            const auto* hit = std::get_if<core::breakpoint::BreakpointHitEvent>(&(*event)->value);
            if (hit == nullptr)
                continue;
            hits.push_back(*hit);
            Step step{core::breakpoint::BreakpointDecisionAction::Continue, {}};
            if (!script_.empty()) {
                step = std::move(script_.front());
                script_.pop_front();
            }
            core::breakpoint::BreakpointDecisionRequest decision;
            decision.hit_id = hit->hit_id;
            decision.action = step.action;
            decision.patch = std::move(step.patch);
            (void)manager_->resolve(std::move(decision));
        }
    }

    std::shared_ptr<core::breakpoint::BreakpointManager> manager_;
    std::deque<Step> script_;
};

}  // namespace kestrow::protocols::http1::testing
