// The road of one finished session: built once at completion, it is the same in the live store, in
// the event the subscribers get (less what they already have or load on demand) and in the row
// queued for storage; events are encoded once for every
// subscriber and not at all without one; the live store's history stays within its byte bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hooks_test_support.hpp"
#include "kestrow/core/layer/hooks/session_record_size.hpp"
#include "kestrow/core/session_hooks.hpp"

namespace kestrow::core {
namespace {

using boost::asio::awaitable;
using boost::asio::ip::make_address;
using boost::asio::ip::tcp;
using testing::HooksHarness;

std::vector<std::uint8_t> record_road_body(std::size_t size, std::uint8_t fill) {
    return std::vector<std::uint8_t>(size, fill);
}

// One plain exchange on its own connection (or on `connection_id` when given), with a request and
// a response body of `body_size` bytes, completed once with `final_response_headers`.
struct RoadExchange {
    std::string connection_id;
    std::string session_id;
    Session result;
};

const HeaderMap kRoadResponseHeaders{{"content-type", "text/plain"}};

awaitable<RoadExchange> run_road_exchange(SessionHooksHandler& hooks, std::size_t body_size,
                                          std::string connection_id = {},
                                          HeaderMap final_response_headers = kRoadResponseHeaders) {
    RoadExchange exchange;
    const metrics::Timing no_timing;
    if (connection_id.empty()) {
        ConnectionInfo info{tcp::endpoint(make_address("127.0.0.1"), 41000), "TCP", "HTTP/1.1"};
        connection_id = co_await hooks.on_connection_accepted(std::move(info), no_timing);
    }
    exchange.connection_id = connection_id;
    SessionInit init;
    init.connection_id = connection_id;
    init.protocol = "HTTP/1.1";
    init.method = "POST";
    init.url = "http://road.test/upload";
    init.server_addr = "road.test:80";
    exchange.session_id = co_await hooks.on_session_started(std::move(init), no_timing);
    const auto& id = exchange.session_id;

    RequestInfo request;
    request.method = "POST";
    request.url = "http://road.test/upload";
    request.headers = {{"user-agent", "road/1"}, {"content-type", "application/octet-stream"}};
    request.body_size = body_size;
    request.body_storage = "memory";
    request.body = record_road_body(body_size, 'q');
    co_await hooks.on_request_received(id, std::move(request));
    ResponseInfo response;
    response.status_code = 201;
    response.status_message = "Created";
    response.headers = kRoadResponseHeaders;
    response.body_size = body_size;
    response.body_storage = "memory";
    response.body_type = "text";
    response.body = record_road_body(body_size, 'r');
    co_await hooks.on_response_received(id, std::move(response));
    co_await hooks.on_response_timing(id, 3, 4);
    co_await hooks.on_data_transferred(id, body_size, body_size);

    SessionFinalInfo info;
    info.response_body = BodyStorage::memory(record_road_body(body_size, 'r'));
    info.response_body_size = body_size;
    info.resource_type = "text";
    info.response_headers = std::move(final_response_headers);
    metrics::Timing timing;
    timing.total_ms = 9;
    exchange.result = co_await hooks.on_session_completed(id, std::move(info), timing);
    co_return exchange;
}

// Every published event the receiver holds now.
std::vector<std::shared_ptr<const PublishedSessionEvent>> take_events(
    SessionEventSender::Receiver& receiver) {
    std::vector<std::shared_ptr<const PublishedSessionEvent>> events;
    while (auto event = receiver.try_recv()) {
        events.push_back(*event);
    }
    return events;
}

TEST(SessionRecordRoad, ACompletedSessionIsTheSameInTheStoreTheEventAndTheQueuedRow) {
    HooksHarness harness;
    const auto exchange = harness.run(run_road_exchange(*harness.handler, 3000));

    std::vector<events::SessionCompleted> completed;
    std::vector<events::RequestReceived> requests;
    std::vector<events::ResponseReceived> responses;
    for (const auto& event : take_events(harness.receiver)) {
        if (const auto* done = std::get_if<events::SessionCompleted>(&event->value)) {
            completed.push_back(*done);
        } else if (const auto* request = std::get_if<events::RequestReceived>(&event->value)) {
            requests.push_back(*request);
        } else if (const auto* response = std::get_if<events::ResponseReceived>(&event->value)) {
            responses.push_back(*response);
        }
    }
    ASSERT_EQ(completed.size(), 1u);
    // The request and response events carry the heads, not the body bytes.
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_FALSE(requests.front().request.body);
    EXPECT_EQ(requests.front().request.body_size, 3000u);
    EXPECT_EQ(requests.front().request.headers.size(), 2u);
    EXPECT_FALSE(responses.front().response.body);
    EXPECT_EQ(responses.front().response.headers.size(), 1u);
    const auto& event = completed.front();

    const auto held = harness.run(harness.handler->store()->get_session(exchange.session_id));
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->persisted);
    ASSERT_TRUE(held->request);
    ASSERT_TRUE(held->response);
    EXPECT_EQ(held->request->body, record_road_body(3000, 'q'));
    EXPECT_EQ(held->response->body, record_road_body(3000, 'r'));
    const HeaderMap sent_headers{{"user-agent", "road/1"}, {"content-type", "application/octet-stream"}};
    EXPECT_EQ(held->request->headers, sent_headers);
    EXPECT_EQ(held->response->headers, (HeaderMap{{"content-type", "text/plain"}}));

    EXPECT_EQ(event.session_id, held->session_id);
    EXPECT_EQ(event.connection_id, held->connection_id);
    EXPECT_EQ(event.method, held->method);
    EXPECT_EQ(event.url, held->url);
    EXPECT_EQ(event.status_code, held->status_code);
    EXPECT_EQ(event.status_message, held->status_message);
    // The event leaves out the body bytes, and the header maps the request and response events
    // carried (the completion gave the same response headers again).
    auto announced_request = *held->request;
    announced_request.body.reset();
    announced_request.headers.clear();
    auto announced_response = *held->response;
    announced_response.body.reset();
    announced_response.headers.clear();
    EXPECT_EQ(event.request, announced_request);
    EXPECT_EQ(event.response, announced_response);
    EXPECT_EQ(event.timing_detail, held->timing_detail);
    EXPECT_EQ(event.user_agent, held->user_agent);
    EXPECT_EQ(event.timestamp, held->completed_at);

    // Queued once, and exactly the row the held record converts to.
    const auto saves = harness.sessions->saves();
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_EQ(saves.front(), build_session_from_data(*held));
    EXPECT_EQ(saves.front().response_body, BodyStorage::memory(record_road_body(3000, 'r')));
    EXPECT_EQ(saves.front().request_body, BodyStorage::memory(record_road_body(3000, 'q')));

    EXPECT_EQ(exchange.result.connection_id, exchange.connection_id);
    EXPECT_EQ(exchange.result.method, "POST");
    EXPECT_EQ(exchange.result.status_code, 201);

    // The close saves the connection row and no session a second time.
    harness.run(harness.handler->on_connection_closed(exchange.connection_id, CloseReason::Normal()));
    EXPECT_EQ(harness.sessions->saves().size(), 1u);
}

TEST(SessionRecordRoad, AHeaderMapTheCompletionChangesComesWithItsEvent) {
    HooksHarness harness;
    const HeaderMap changed{{"content-type", "text/plain"}, {"x-rule", "added"}};
    harness.run(run_road_exchange(*harness.handler, 10, {}, changed));
    std::vector<events::SessionCompleted> completed;
    for (const auto& event : take_events(harness.receiver)) {
        if (const auto* done = std::get_if<events::SessionCompleted>(&event->value)) {
            completed.push_back(*done);
        }
    }
    ASSERT_EQ(completed.size(), 1u);
    ASSERT_TRUE(completed.front().response);
    EXPECT_EQ(completed.front().response->headers, changed);
    ASSERT_TRUE(completed.front().request);
    EXPECT_TRUE(completed.front().request->headers.empty());
    EXPECT_FALSE(completed.front().response->body);
}

TEST(SessionRecordRoad, WithoutSubscribersNothingIsPublishedOrEncodedAndTheRecordIsWhole) {
    HooksHarness harness;
    {
        // The harness's own subscriber leaves.
        const auto gone = std::move(harness.receiver);
    }
    const auto encodings_before = PublishedSessionEvent::encodings();
    const auto exchange = harness.run(run_road_exchange(*harness.handler, 500));
    EXPECT_EQ(PublishedSessionEvent::encodings(), encodings_before);

    const auto held = harness.run(harness.handler->store()->get_session(exchange.session_id));
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->request);
    EXPECT_EQ(held->request->body, record_road_body(500, 'q'));
    EXPECT_EQ(held->user_agent, "road/1");
    EXPECT_EQ(held->domain, "road.test");
    ASSERT_TRUE(held->response);
    EXPECT_EQ(held->response->body, record_road_body(500, 'r'));
    EXPECT_EQ(held->status_code, 201);
    ASSERT_EQ(harness.sessions->saves().size(), 1u);
    EXPECT_EQ(harness.sessions->saves().front(), build_session_from_data(*held));
}

TEST(SessionRecordRoad, EachEventIsEncodedOnceForAllSubscribers) {
    HooksHarness harness;
    auto second = harness.sender.subscribe();
    const auto encodings_before = PublishedSessionEvent::encodings();
    harness.run(run_road_exchange(*harness.handler, 100));

    const auto first_events = take_events(harness.receiver);
    const auto second_events = take_events(second);
    ASSERT_EQ(first_events.size(), second_events.size());
    ASSERT_FALSE(first_events.empty());
    for (std::size_t i = 0; i < first_events.size(); ++i) {
        // One shared value; its text is made by the first reader and handed to the second.
        ASSERT_EQ(first_events[i], second_events[i]);
        const std::string& text = first_events[i]->json_text();
        EXPECT_EQ(&second_events[i]->json_text(), &text);
        EXPECT_EQ(text, utils::to_json_text(static_cast<const SessionEvent&>(*first_events[i])));
    }
    EXPECT_EQ(PublishedSessionEvent::encodings() - encodings_before, first_events.size());
}

TEST(SessionRecordRoad, AFloodOfLargeRecordsStaysWithinTheHistoryBoundAndKeepsTheNewest) {
    HooksHarness harness;
    { const auto gone = std::move(harness.receiver); }
    auto& store = *harness.handler->store();
    constexpr std::size_t kBody = 256 * 1024;
    // Each record holds two bodies of kBody; sixty of them are several times the bound.
    constexpr int kExchanges = 60;
    static_assert(2 * kBody * kExchanges > 3 * SessionDataStore::kHistoryBytesLimit);
    const auto first = harness.run(run_road_exchange(*harness.handler, kBody));
    std::vector<std::string> ids{first.session_id};
    for (int i = 1; i < kExchanges; ++i) {
        harness.clock.advance_ms(1);
        ids.push_back(
            harness.run(run_road_exchange(*harness.handler, kBody, first.connection_id)).session_id);
        ASSERT_LE(store.history_bytes(first.connection_id), store.history_bytes_limit());
    }

    // What is held: the newest records, and nothing but them.
    std::size_t held_bytes = 0;
    std::size_t held_count = 0;
    bool older_gone = false;
    for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
        const auto held = harness.run(store.get_session(*id));
        if (!held) {
            older_gone = true;
            continue;
        }
        EXPECT_FALSE(older_gone) << "a newer record was dropped before an older one: " << *id;
        held_bytes += estimated_record_bytes(*held);
        ++held_count;
    }
    EXPECT_TRUE(harness.run(store.has_session(ids.back())));
    EXPECT_FALSE(harness.run(store.has_session(ids.front())));
    EXPECT_GT(held_count, 1u);
    EXPECT_LE(held_bytes, store.history_bytes_limit());
    EXPECT_EQ(held_bytes, store.history_bytes(first.connection_id));
    // Nothing was lost on the way: every record was queued for storage.
    EXPECT_EQ(harness.sessions->saves().size(), static_cast<std::size_t>(kExchanges));
}

SessionData road_session(const std::string& id, const std::string& connection_id, std::size_t body) {
    SessionData data;
    data.session_id = id;
    data.connection_id = connection_id;
    data.protocol = "HTTP/1.1";
    data.response.emplace();
    data.response->body = record_road_body(body, 'b');
    return data;
}

TEST(SessionRecordRoad, TheHistoryBoundDropsOnlyStoredRecordsOldestFirst) {
    constexpr std::size_t kLimit = 64 * 1024;
    SessionDataStore store(kLimit);
    store.put_connection(ConnectionData::create("CON1", "127.0.0.1:1", "TCP", "HTTP/1.1", 1, std::nullopt));
    const auto complete = [&store](const std::string& id, std::uint64_t at, bool stored) {
        return store.complete_session(id, [&](const ConnectionData&, SessionData& session) {
            session.completed_at = at;
            session.persisted = stored;
        });
    };
    // An unsaved record first: it is kept whatever the bound says, and so is the tunnel record the
    // later ones name as their parent.
    store.put_session("CON1", road_session("SES-unsaved", "CON1", 8 * 1024));
    ASSERT_TRUE(complete("SES-unsaved", 1, false));
    store.put_session("CON1", road_session("SES-tunnel", "CON1", 8 * 1024));
    ASSERT_TRUE(complete("SES-tunnel", 2, true));
    constexpr int kRecords = 40;
    for (int i = 0; i < kRecords; ++i) {
        const auto id = "SES-" + std::to_string(100 + i);
        auto data = road_session(id, "CON1", 8 * 1024);
        data.parent_session_id = "SES-tunnel";
        store.put_session("CON1", std::move(data));
        ASSERT_TRUE(complete(id, 10 + static_cast<std::uint64_t>(i), true));
        EXPECT_LE(store.history_bytes("CON1"), kLimit);
    }
    EXPECT_FALSE(complete("SES-unknown", 99, true));

    bool seen_held = false;
    for (int i = 0; i < kRecords; ++i) {
        bool held = false;
        store.peek_session("SES-" + std::to_string(100 + i), [&held](const SessionData&) { held = true; });
        EXPECT_TRUE(!seen_held || held) << "record " << i << " dropped after a newer one was kept";
        seen_held = seen_held || held;
    }
    EXPECT_TRUE(seen_held);
    EXPECT_TRUE(store.holds_session_on("CON1", "SES-" + std::to_string(100 + kRecords - 1)));
    EXPECT_FALSE(store.holds_session_on("CON1", "SES-100"));
    EXPECT_TRUE(store.holds_session_on("CON1", "SES-unsaved"));
    EXPECT_TRUE(store.holds_session_on("CON1", "SES-tunnel"));
}

TEST(SessionRecordRoad, RecordSizeCountsBodiesHeadersAndTexts) {
    SessionData small;
    small.session_id = "SES1";
    const auto base = estimated_record_bytes(small);
    EXPECT_GE(base, sizeof(SessionData));

    auto large = small;
    large.response.emplace();
    large.response->body = record_road_body(10'000, 'x');
    large.request.emplace();
    large.request->headers = HeaderMap{{"x-long-header-name", std::string(1000, 'v')}};
    large.url = std::string(500, 'u');
    const auto grown = estimated_record_bytes(large);
    EXPECT_GE(grown, base + 10'000 + 1000 + 500);
    EXPECT_LT(grown, base + 10'000 + 1000 + 500 + 1024);
}

}  // namespace
}  // namespace kestrow::core
