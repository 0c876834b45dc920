#include "kestrow/utils/gen_uuid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace kestrow::utils {
namespace {

bool has_form(const std::string& id, const std::string& prefix) {
    return id.size() == 35 && id.starts_with(prefix) && std::all_of(id.begin() + 3, id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
}

TEST(GenUuid, IdentifiersHavePrefixAnd32UpperHexDigits) {
    const auto first = generate_session_id();
    const auto second = generate_session_id();
    EXPECT_TRUE(has_form(first, "SES")) << first;
    EXPECT_NE(first, second);
    EXPECT_TRUE(has_form(generate_connection_id(), "CON"));
}

TEST(GenUuid, UuidIsVersion4WithVariantBits) {
    const auto uuid = generate_uuid_v4();
    ASSERT_EQ(uuid.size(), 36u);
    EXPECT_EQ(uuid[14], '4');
    EXPECT_NE(std::string("89ab").find(uuid[19]), std::string::npos);
}

TEST(GenUuid, IdentifiersStayDistinctAcrossThreadsAndManyDraws) {
    // Several threads each draw far more identifiers than one block of randomness holds.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<std::string>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&drawn, t] {
            for (int i = 0; i < kPerThread; ++i)
                drawn[t].push_back(generate_session_id());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const auto& ids : drawn)
        distinct.insert(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace kestrow::utils
