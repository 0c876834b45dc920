// The byte bounds of the live store count what its records really take: the estimate of a plain
// exchange with a 1 KiB answer, as the hooks build it, is close to the heap memory its records give
// back when their connection leaves the store.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hooks_test_support.hpp"
#include "kestrow/core/layer/hooks/session_record_size.hpp"
#include "kestrow/core/session_hooks.hpp"

namespace kestrow::core {
namespace {

using boost::asio::awaitable;
using testing::HooksHarness;

constexpr std::size_t kCostBody = 1024;

// The heap figures read below come from the C library's allocator, which the sanitizer replaces.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerAllocator = true;
#else
constexpr bool kSanitizerAllocator = false;
#endif

HeaderMap cost_test_origin_headers() {
    return {{"server", "nginx/1.22.1"},
            {"date", "Tue, 15 Dec 2026 13:36:16 GMT"},
            {"content-type", "application/octet-stream"},
            {"content-length", "1024"},
            {"last-modified", "Tue, 15 Dec 2026 13:36:10 GMT"},
            {"connection", "keep-alive"},
            {"etag", "\"6766b1ba-400\""},
            {"accept-ranges", "bytes"}};
}

// One GET of a 1 KiB body on the plain road, completed and stored.
awaitable<std::string> cost_test_exchange(SessionHooksHandler& hooks, std::string connection_id) {
    const metrics::Timing no_timing;
    SessionInit init;
    init.connection_id = std::move(connection_id);
    init.protocol = "HTTP/1.1";
    init.method = "GET";
    init.url = "http://127.0.0.1:38211/1k";
    init.server_addr = "127.0.0.1:38211";
    auto id = co_await hooks.on_session_started(std::move(init), no_timing);
    RequestInfo request;
    request.method = "GET";
    request.url = "http://127.0.0.1:38211/1k";
    request.http_version = "HTTP/1.1";
    request.headers = {{"host", "127.0.0.1:38211"}};
    co_await hooks.on_request_received(id, std::move(request));
    ResponseInfo response;
    response.status_code = 200;
    response.status_message = "OK";
    response.http_version = "HTTP/1.1";
    response.headers = cost_test_origin_headers();
    response.body_size = kCostBody;
    response.body_storage = "memory";
    response.body_type = "binary";
    response.body = std::vector<std::uint8_t>(kCostBody, 'r');
    co_await hooks.on_response_received(id, std::move(response));
    co_await hooks.on_response_timing(id, 3, 4);
    co_await hooks.on_data_transferred(id, 80, 1300);
    SessionFinalInfo info;
    info.response_body = BodyStorage::memory(std::vector<std::uint8_t>(kCostBody, 'r'));
    info.response_body_size = kCostBody;
    info.resource_type = "binary";
    info.response_headers = cost_test_origin_headers();
    metrics::Timing timing;
    timing.total_ms = 9;
    co_await hooks.on_session_completed(id, std::move(info), timing);
    co_return id;
}

TEST(SessionRecordCost, ThePlainExchangeEstimateIsCloseToTheHeapItTakes) {
    if (kSanitizerAllocator)
        GTEST_SKIP() << "the sanitizer's allocator keeps its own counts";
    HooksHarness harness;
    { const auto gone = std::move(harness.receiver); }
    auto& store = *harness.handler->store();
    ConnectionInfo accepted{boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 41000),
                            "TCP", "HTTP/1.1"};
    const auto connection = harness.run(harness.handler->on_connection_accepted(std::move(accepted), {}));
    constexpr std::size_t kExchanges = 200;
    for (std::size_t i = 0; i < kExchanges; ++i) {
        harness.run(cost_test_exchange(*harness.handler, connection));
    }
    const std::size_t estimated = store.history_bytes(connection);
    ASSERT_GT(estimated, kExchanges * kCostBody);
    ASSERT_EQ(estimated, store.store_history_bytes());

    const auto in_use_before = ::mallinfo2().uordblks;
    {
        const auto removed = harness.run(store.remove_connection(connection));
        ASSERT_TRUE(removed);
        ASSERT_EQ(removed->sessions.size(), kExchanges);
    }
    const auto given_back = in_use_before - ::mallinfo2().uordblks;
    // Within a quarter either way (the records' lookup hints are freed with them and not estimated).
    EXPECT_GT(estimated * 4, given_back * 3) << "estimated " << estimated << " bytes, held " << given_back;
    EXPECT_LT(estimated * 4, given_back * 5) << "estimated " << estimated << " bytes, held " << given_back;
    EXPECT_EQ(store.store_history_bytes(), 0u);
}

}  // namespace
}  // namespace kestrow::core
