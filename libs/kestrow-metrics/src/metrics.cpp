#include "kestrow/metrics/metrics.hpp"

#include <mutex>

namespace kestrow::metrics {

Metrics::Metrics() : protocol_counts_(std::make_shared<ProtocolCounts>()) {}

void Metrics::record_connection(std::string_view protocol) {
    total_connections.fetch_add(1, std::memory_order_relaxed);
    const std::unique_lock guard(protocol_counts_->lock);
    auto& counts = protocol_counts_->counts;
    const auto found = counts.find(protocol);
    if (found == counts.end()) {
        counts.emplace(std::string(protocol), 1);
    } else {
        ++found->second;
    }
}

OpenConnection Metrics::open_connection(std::shared_ptr<Metrics> metrics) {
    return OpenConnection(std::move(metrics));
}

OpenConnection::OpenConnection(std::shared_ptr<Metrics> metrics) : metrics_(std::move(metrics)) {
    if (metrics_)
        metrics_->active_connections.fetch_add(1, std::memory_order_relaxed);
}

OpenConnection::~OpenConnection() {
    if (metrics_)
        metrics_->active_connections.fetch_sub(1, std::memory_order_relaxed);
}

MetricsSnapshot Metrics::get_snapshot() const {
    MetricsSnapshot snapshot;
    {
        const std::shared_lock guard(protocol_counts_->lock);
        snapshot.protocol_counts.insert(protocol_counts_->counts.begin(), protocol_counts_->counts.end());
    }
    snapshot.total_connections = total_connections.load(std::memory_order_relaxed);
    snapshot.active_connections = active_connections.load(std::memory_order_relaxed);
    snapshot.total_bytes_sent = total_bytes_sent.load(std::memory_order_relaxed);
    snapshot.total_bytes_received = total_bytes_received.load(std::memory_order_relaxed);
    return snapshot;
}

}  // namespace kestrow::metrics
