#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include "kestrow/core/proxy_context.hpp"
#include "kestrow/metrics/testing/fake_timing_clock.hpp"

namespace kestrow::core {
namespace {

bool is_lower_uuid(const std::string& id) {
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

TEST(ProxyContextBuilder, MissingPartsAreNamedInOrder) {
    const struct {
        bool connection, routing, hooks;
        const char* want;
    } rows[] = {
        {false, false, false, "Internal error: ConnectionContext required for ProxyContext"},
        {true, false, false, "Internal error: RoutingContext required for ProxyContext"},
        {true, true, false, "Internal error: HooksContext required for ProxyContext"},
        {false, true, true, "Internal error: ConnectionContext required for ProxyContext"},
    };
    for (const auto& row : rows) {
        ProxyContextBuilder builder;
        if (row.connection) {
            builder.with_connection(ConnectionContext{});
        }
        if (row.routing) {
            builder.with_routing(RoutingContext{});
        }
        if (row.hooks) {
            builder.with_hooks(HooksContext{});
        }
        const auto built = std::move(builder).build();
        ASSERT_FALSE(built);
        EXPECT_EQ(built.error().to_string(), row.want);
    }
}

TEST(ProxyContextBuilder, FillsIdAndTiming) {
    ProxyContextBuilder builder;
    builder.with_connection(ConnectionContext{}).with_routing(RoutingContext{}).with_hooks(HooksContext{});
    auto built = std::move(builder).build();
    ASSERT_TRUE(built) << built.error().to_string();
    EXPECT_TRUE(is_lower_uuid(built->connection.connection_id)) << built->connection.connection_id;
    EXPECT_GT(built->timing.to_timing().timestamp_accepted_ms, 0u);

    ConnectionContext named;
    named.connection_id = "keep-me";
    metrics::testing::FakeTimingClock clock(1234);
    ProxyContextBuilder second;
    second.with_connection(std::move(named))
        .with_routing(RoutingContext{})
        .with_hooks(HooksContext{})
        .with_timing(TimingContext(clock));
    auto kept = std::move(second).build();
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->connection.connection_id, "keep-me");
    EXPECT_EQ(kept->timing.to_timing().timestamp_accepted_ms, 1234u);
}

TEST(ProxyContext, StreamCanBeTakenOnce) {
    boost::asio::io_context io;
    ConnectionContext connection;
    connection.stream.emplace(io);
    ProxyContextBuilder builder;
    builder.with_connection(std::move(connection)).with_routing(RoutingContext{}).with_hooks(HooksContext{});
    auto context = std::move(builder).build();
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->take_stream());
    const auto again = context->take_stream();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Internal error: TCP stream already consumed or missing");
}

}  // namespace
}  // namespace kestrow::core
