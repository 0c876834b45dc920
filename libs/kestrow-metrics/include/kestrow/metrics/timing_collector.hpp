#pragma once

#include <cstdint>
#include <optional>

#include "kestrow/metrics/stage_timing.hpp"
#include "kestrow/metrics/timing.hpp"
#include "kestrow/metrics/timing_clock.hpp"

namespace kestrow::metrics {

enum class TimingStage : std::uint8_t { Dns = 0, Tcp = 1, Tls = 2, MitmCert = 3, Ttfb = 4, Download = 5 };

// What is known about one stage. Wall-clock stamps are for display; the instants exist only so that
// durations measured inside the proxy come from the monotonic clock.
struct StageRecord {
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::uint64_t> start_ms;
    std::optional<std::uint64_t> end_ms;
    std::optional<MonotonicInstant> start_instant;
    std::optional<MonotonicInstant> end_instant;
};

// Gathers the stage timings of one session (or one connection) while it runs. A plain value without
// locking: a session's collector is only touched under the session store's write lock, a
// connection's by its own task. Every subtraction saturates at 0.
class TimingCollector {
  public:
    // A collector opened now on the system clocks.
    TimingCollector();
    // A collector opened now on the given clocks; the clock must outlive the collector.
    explicit TimingCollector(const TimingClock& clock);

    StageRecord dns;
    StageRecord tcp;
    StageRecord tls;
    StageRecord mitm_cert;
    StageRecord ttfb;
    StageRecord download;
    std::optional<std::uint64_t> total_ms;
    std::optional<std::uint64_t> completed_at_ms;
    MonotonicInstant start_instant;
    std::uint64_t started_at_ms{0};

    StageRecord& stage(TimingStage stage);
    const StageRecord& stage(TimingStage stage) const;

    // Monotonic milliseconds since creation.
    std::uint64_t elapsed_ms() const;

    // Marks the start of waiting for the first response byte (overwrites an earlier start).
    void start_ttfb();
    void complete_ttfb();
    void start_download();
    // Stamps the stage's end; derives its duration only when the stage has a monotonic start.
    void complete_stage(TimingStage stage);
    // Records a duration measured elsewhere: end = now, start back-dated only when still unknown.
    void record_stage_duration(TimingStage stage, std::uint64_t duration_ms);
    void record_dns_tcp(std::uint64_t dns_duration_ms, std::uint64_t tcp_duration_ms);
    // Closes the collector with the elapsed time, or with a total the engine measured itself.
    void complete();
    void complete_with_duration(std::uint64_t total_duration_ms);

    Timing to_timing() const;
    StageTiming to_stage_timing() const;
    // Merges a timing produced elsewhere; zero fields are skipped, the accepted stamp is never taken.
    void apply_timing(const Timing& timing);

  private:
    std::uint64_t wall_now() const { return clock_->wall_now_ms(); }
    MonotonicInstant mono_now() const { return clock_->monotonic_now(); }

    const TimingClock* clock_;
};

}  // namespace kestrow::metrics
