#include "kestrow/metrics/timing_collector.hpp"

#include <algorithm>

namespace kestrow::metrics {

TimingCollector::TimingCollector() : TimingCollector(system_timing_clock()) {}

TimingCollector::TimingCollector(const TimingClock& clock)
    : start_instant(clock.monotonic_now()), started_at_ms(clock.wall_now_ms()), clock_(&clock) {}

StageRecord& TimingCollector::stage(TimingStage which) {
    switch (which) {
        case TimingStage::Dns:
            return dns;
        case TimingStage::Tcp:
            return tcp;
        case TimingStage::Tls:
            return tls;
        case TimingStage::MitmCert:
            return mitm_cert;
        case TimingStage::Ttfb:
            return ttfb;
        case TimingStage::Download:
            break;
    }
    return download;
}

const StageRecord& TimingCollector::stage(TimingStage which) const {
    return const_cast<TimingCollector*>(this)->stage(which);
}

std::uint64_t TimingCollector::elapsed_ms() const {
    return elapsed_ms_between(start_instant, mono_now());
}

void TimingCollector::start_ttfb() {
    ttfb.start_instant = mono_now();
    ttfb.start_ms = wall_now();
}

void TimingCollector::complete_ttfb() {
    complete_stage(TimingStage::Ttfb);
}

void TimingCollector::start_download() {
    download.start_instant = mono_now();
    download.start_ms = wall_now();
}

void TimingCollector::complete_stage(TimingStage which) {
    StageRecord& record = stage(which);
    const MonotonicInstant end = mono_now();
    record.end_instant = end;
    record.end_ms = wall_now();
    if (record.start_instant) {
        record.duration_ms = elapsed_ms_between(*record.start_instant, end);
    }
}

void TimingCollector::record_stage_duration(TimingStage which, std::uint64_t duration_ms) {
    StageRecord& record = stage(which);
    const std::uint64_t end = wall_now();
    record.end_ms = end;
    record.duration_ms = duration_ms;
    if (!record.start_ms) {
        record.start_ms = saturating_sub(end, duration_ms);
    }
}

void TimingCollector::record_dns_tcp(std::uint64_t dns_duration_ms, std::uint64_t tcp_duration_ms) {
    record_stage_duration(TimingStage::Dns, dns_duration_ms);
    record_stage_duration(TimingStage::Tcp, tcp_duration_ms);
}

void TimingCollector::complete() {
    completed_at_ms = wall_now();
    total_ms = elapsed_ms();
}

void TimingCollector::complete_with_duration(std::uint64_t total_duration_ms) {
    completed_at_ms = wall_now();
    total_ms = total_duration_ms;
}

Timing TimingCollector::to_timing() const {
    const std::uint64_t dns_ms = dns.duration_ms.value_or(0);
    const std::uint64_t tcp_ms = tcp.duration_ms.value_or(0);
    const std::uint64_t tls_ms = tls.duration_ms.value_or(0);
    const std::uint64_t connect_ms = saturating_add(saturating_add(dns_ms, tcp_ms), tls_ms);
    const std::uint64_t total = total_ms ? *total_ms : elapsed_ms();

    std::uint64_t ttfb_ms = 0;
    if (ttfb.duration_ms) {
        ttfb_ms = *ttfb.duration_ms;
    } else {
        // Without a measured first byte, whatever the download did not take counts as waiting.
        const std::uint64_t download_part = download.duration_ms.value_or(0);
        ttfb_ms = total > download_part ? total - download_part : connect_ms;
    }

    // The download never reports more than what is left of the total after the earlier stages.
    const std::uint64_t rest = saturating_sub(total, saturating_add(connect_ms, ttfb_ms));
    const std::uint64_t download_ms = download.duration_ms ? std::min(rest, *download.duration_ms) : rest;

    Timing timing;
    timing.timestamp_accepted_ms = started_at_ms;
    timing.timestamp_mitm_cert_ready_ms = mitm_cert.end_ms.value_or(0);
    timing.timestamp_upstream_connect_start_ms = tcp.start_ms.value_or(0);
    timing.timestamp_upstream_connected_ms = tcp.end_ms.value_or(0);
    timing.timestamp_tls_handshake_start_ms = tls.start_ms.value_or(0);
    timing.timestamp_tls_handshake_end_ms = tls.end_ms.value_or(0);
    timing.dns_ms = dns_ms;
    timing.tcp_ms = tcp_ms;
    timing.tls_ms = tls_ms;
    timing.ttfb_ms = ttfb_ms;
    timing.download_ms = download_ms;
    timing.total_ms = total;
    return timing;
}

StageTiming TimingCollector::to_stage_timing() const {
    const Timing timing = to_timing();
    StageTiming view;
    view.dns_ms = timing.dns_ms;
    view.tcp_ms = timing.tcp_ms;
    view.tls_ms = timing.tls_ms;
    view.ttfb_ms = timing.ttfb_ms;
    view.download_ms = timing.download_ms;
    view.total_ms = timing.total_ms;
    view.started_at_ms = started_at_ms;
    view.completed_at_ms = completed_at_ms;
    view.tcp_started_at_ms = tcp.start_ms;
    view.tcp_completed_at_ms = tcp.end_ms;
    view.tls_started_at_ms = tls.start_ms;
    view.tls_completed_at_ms = tls.end_ms;
    return view;
}

void TimingCollector::apply_timing(const Timing& timing) {
    const auto apply_duration = [this](TimingStage which, std::uint64_t value) {
        if (value != 0) {
            record_stage_duration(which, value);
        }
    };
    const auto apply_stamp = [](std::optional<std::uint64_t>& slot, std::uint64_t value) {
        if (value != 0) {
            slot = value;
        }
    };

    apply_duration(TimingStage::Dns, timing.dns_ms);
    apply_duration(TimingStage::Tcp, timing.tcp_ms);
    apply_duration(TimingStage::Tls, timing.tls_ms);

    // Stamps measured by whoever produced the timing are better than the back-dated ones above.
    apply_stamp(tcp.start_ms, timing.timestamp_upstream_connect_start_ms);
    apply_stamp(tcp.end_ms, timing.timestamp_upstream_connected_ms);
    apply_stamp(tls.start_ms, timing.timestamp_tls_handshake_start_ms);
    apply_stamp(tls.end_ms, timing.timestamp_tls_handshake_end_ms);
    apply_stamp(mitm_cert.end_ms, timing.timestamp_mitm_cert_ready_ms);

    apply_duration(TimingStage::Ttfb, timing.ttfb_ms);
    apply_duration(TimingStage::Download, timing.download_ms);

    if (timing.total_ms != 0) {
        total_ms = timing.total_ms;
        completed_at_ms = saturating_add(started_at_ms, timing.total_ms);
    }
}

}  // namespace kestrow::metrics
