#include "kestrow/platform/descriptor_limit.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace kestrow::platform {
namespace {

TEST(DescriptorLimit, SoftLimitReachesTheHardLimit) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    // Start from a lowered soft limit so that raising it is seen.
    rlimit lowered = before;
    lowered.rlim_cur = before.rlim_max > 256 ? 256 : before.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = raise_descriptor_limit();
    ASSERT_TRUE(raised) << raised.error();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, after.rlim_max);
    EXPECT_EQ(*raised, static_cast<std::uint64_t>(after.rlim_cur));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
}

}  // namespace
}  // namespace kestrow::platform
