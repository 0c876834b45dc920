#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "kestrow/metrics/metrics.hpp"

namespace kestrow::metrics {
namespace {

TEST(Metrics, FreshSnapshotIsAllZero) {
    const Metrics metrics;
    EXPECT_EQ(utils::to_json_text(metrics.get_snapshot()),
              R"({"total_connections":0,"active_connections":0,"total_bytes_sent":0,)"
              R"("total_bytes_received":0,"protocol_counts":{}})");
}

TEST(Metrics, CountsPerProtocolNameExactly) {
    Metrics metrics;
    metrics.record_connection("http1");
    metrics.record_connection("http1");
    metrics.record_connection("http1");
    metrics.record_connection("socks5");
    metrics.record_connection("HTTP/1.1");
    metrics.total_bytes_sent += 10;
    metrics.total_bytes_received += 20;

    const MetricsSnapshot snapshot = metrics.get_snapshot();
    EXPECT_EQ(snapshot.total_connections, 5u);
    EXPECT_EQ(snapshot.active_connections, 0u) << "counting is not opening";
    EXPECT_EQ(snapshot.protocol_counts.at("http1"), 3u);
    EXPECT_EQ(snapshot.protocol_counts.at("socks5"), 1u);
    EXPECT_EQ(snapshot.protocol_counts.at("HTTP/1.1"), 1u);
    EXPECT_EQ(utils::to_json_text(snapshot),
              R"({"total_connections":5,"active_connections":0,"total_bytes_sent":10,)"
              R"("total_bytes_received":20,"protocol_counts":{"HTTP/1.1":1,"http1":3,"socks5":1}})");
}

TEST(Metrics, OpenConnectionsCountUpAndDownOnceEach) {
    const auto metrics = std::make_shared<Metrics>();
    {
        const auto first = Metrics::open_connection(metrics);
        std::optional<OpenConnection> second(Metrics::open_connection(metrics));
        EXPECT_EQ(metrics->get_snapshot().active_connections, 2u);
        auto moved = std::move(*second);
        second.reset();
        EXPECT_EQ(metrics->get_snapshot().active_connections, 2u) << "a moved-from count lowers nothing";
    }
    EXPECT_EQ(metrics->get_snapshot().active_connections, 0u);
    EXPECT_EQ(metrics->get_snapshot().total_connections, 0u);
    const OpenConnection without_metrics(nullptr);
}

TEST(Metrics, ConcurrentRecordingLosesNothing) {
    Metrics metrics;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&metrics, t] {
            for (int i = 0; i < 1000; ++i) {
                metrics.record_connection(t % 2 == 0 ? "even" : "odd");
                (void)metrics.get_snapshot();
            }
        });
    }
    threads.clear();
    const MetricsSnapshot snapshot = metrics.get_snapshot();
    EXPECT_EQ(snapshot.total_connections, 4000u);
    EXPECT_EQ(snapshot.protocol_counts.at("even"), 2000u);
    EXPECT_EQ(snapshot.protocol_counts.at("odd"), 2000u);
}

}  // namespace
}  // namespace kestrow::metrics
