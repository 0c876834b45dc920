#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "kestrow/metrics/metrics_snapshot.hpp"

namespace kestrow::metrics {

// Per-protocol counts behind their own lock; held only to bump one count or copy the map.
struct ProtocolCounts {
    mutable std::shared_mutex lock;
    std::map<std::string, std::uint64_t, std::less<>> counts;
};

// The process-wide counters, shared by the connection handler, the session hooks handler and the
// metrics command. The four totals are lock-free; a snapshot is not one consistent moment.
class Metrics;

// One client connection counted as active for as long as this value lives.
class OpenConnection {
  public:
    explicit OpenConnection(std::shared_ptr<Metrics> metrics);
    ~OpenConnection();
    OpenConnection(OpenConnection&& other) noexcept = default;
    OpenConnection& operator=(OpenConnection&&) = delete;
    OpenConnection(const OpenConnection&) = delete;
    OpenConnection& operator=(const OpenConnection&) = delete;

  private:
    std::shared_ptr<Metrics> metrics_;
};

class Metrics {
  public:
    Metrics();

    // Counts one connection or completed session under the given protocol name (compared exactly).
    void record_connection(std::string_view protocol);

    // Raises active_connections now and lowers it when the returned value is dropped.
    [[nodiscard]] static OpenConnection open_connection(std::shared_ptr<Metrics> metrics);

    // Copies the per-protocol map first, then reads the four totals.
    MetricsSnapshot get_snapshot() const;

    std::atomic<std::uint64_t> total_connections{0};
    // The client connections open now: raised when one is accepted, lowered when it ends.
    std::atomic<std::uint64_t> active_connections{0};
    // Added to by the hooks handler after it publishes each data-transferred event.
    std::atomic<std::uint64_t> total_bytes_sent{0};
    std::atomic<std::uint64_t> total_bytes_received{0};

  private:
    std::shared_ptr<ProtocolCounts> protocol_counts_;
};

}  // namespace kestrow::metrics
