#include "kestrow/net/tls_config_cache.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace kestrow::net {
namespace {

struct Config {
    int generation;
};

using Cache = TlsConfigCache<Config>;

// Builds a config numbered by how many were built so far, or fails when told to.
struct Builder {
    int built = 0;
    bool fail = false;
    Cache::Built operator()() {
        if (fail)
            return std::unexpected(utils::HttpError::TlsHandshakeFailed("no"));
        return std::make_shared<const Config>(Config{++built});
    }
};

TEST(TlsConfigCache, KeepsWhatItBuiltPerKeyButNotFailures) {
    Cache cache(8, std::chrono::hours(1));
    Builder builder;
    const auto first = cache.get_or_build("a", std::ref(builder));
    const auto again = cache.get_or_build("a", std::ref(builder));
    const auto other = cache.get_or_build("b", std::ref(builder));
    ASSERT_TRUE(first && again && other);
    EXPECT_EQ(first->get(), again->get());
    EXPECT_EQ((*other)->generation, 2);

    builder.fail = true;
    EXPECT_FALSE(cache.get_or_build("c", std::ref(builder)));
    builder.fail = false;
    const auto retried = cache.get_or_build("c", std::ref(builder));
    ASSERT_TRUE(retried);
    EXPECT_EQ((*retried)->generation, 3);
}

TEST(TlsConfigCache, OldEntriesAreBuiltAnewAndAFullCacheStartsAfresh) {
    Builder builder;
    Cache ageing(8, std::chrono::milliseconds(1));
    const auto first = ageing.get_or_build("a", std::ref(builder));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto rebuilt = ageing.get_or_build("a", std::ref(builder));
    ASSERT_TRUE(first && rebuilt);
    EXPECT_NE(first->get(), rebuilt->get());

    Cache small(2, std::chrono::hours(1));
    ASSERT_TRUE(small.get_or_build("a", std::ref(builder)));
    ASSERT_TRUE(small.get_or_build("b", std::ref(builder)));
    EXPECT_EQ(small.size(), 2U);
    ASSERT_TRUE(small.get_or_build("c", std::ref(builder)));
    EXPECT_EQ(small.size(), 1U);
}

}  // namespace
}  // namespace kestrow::net
