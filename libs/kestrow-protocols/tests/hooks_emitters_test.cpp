#include "pipeline_test_support.hpp"

#include "kestrow/protocols/engines/shared/hooks.hpp"

#include <gtest/gtest.h>

namespace kestrow::protocols::shared::hooks {
namespace {

using http1::testing::RecordingHooks;
namespace asio = boost::asio;

http1::Http1Request request_with(std::optional<std::string> body) {
    http1::Http1Request request;
    request.method = "POST";
    request.uri = "/p";
    request.headers.insert("Content-Type", "application/json; charset=utf-8");
    if (body)
        request.body = http1::Bytes(body->begin(), body->end());
    return request;
}

TEST(RequestReport, BufferedBodies) {
    const auto absent =
        build_request_info(BufferedRequest{}, "http://h/p", "POST", request_with(std::nullopt));
    EXPECT_FALSE(absent.body_size);
    EXPECT_FALSE(absent.body);
    EXPECT_EQ(absent.body_storage, "none");
    EXPECT_EQ(absent.body_type, "json");
    EXPECT_EQ(absent.http_version, "1.1");

    const auto empty = build_request_info(BufferedRequest{}, "u", "POST", request_with(""));
    EXPECT_EQ(empty.body_size, 0u);
    EXPECT_EQ(empty.body_storage, "none");
    ASSERT_TRUE(empty.body);
    EXPECT_TRUE(empty.body->empty());

    const auto full = build_request_info(BufferedRequest{}, "u", "POST", request_with("abc"));
    EXPECT_EQ(full.body_size, 3u);
    EXPECT_EQ(full.body_storage, "memory");
    EXPECT_FALSE(full.body_truncated);
}

TEST(RequestReport, StreamedBodies) {
    auto request = request_with(std::nullopt);
    request.headers.insert("content-length", "12");
    const auto no_file = build_request_info(StreamedRequest{12, std::nullopt, false}, "u", "POST", request);
    EXPECT_EQ(no_file.body_size, 12u);
    EXPECT_FALSE(no_file.body_storage);
    EXPECT_FALSE(no_file.body);
    EXPECT_EQ(no_file.content_length, 12u);

    const auto truncated = build_request_info(StreamedRequest{99, "f.body", true}, "u", "POST", request);
    EXPECT_EQ(truncated.body_storage, "f.body");
    EXPECT_TRUE(truncated.body_truncated);

    const auto held = build_request_info(StreamedRequest{std::nullopt, std::nullopt, false}, "u", "POST",
                                         request_with("hello"));
    EXPECT_EQ(held.body_size, 5u);
    EXPECT_EQ(held.body_storage, "memory");
    ASSERT_TRUE(held.body);
    const auto named =
        build_request_info(StreamedRequest{7, "x.body", false}, "u", "POST", request_with("hello"));
    EXPECT_EQ(named.body_size, 7u);
    EXPECT_EQ(named.body_storage, "x.body");
}

TEST(ResponseReport, ContentLengthIsReadUnderItsExactName) {
    struct Row {
        const char* name;
        const char* value;
        std::optional<std::uint64_t> want;
    };
    const Row rows[] = {
        {"Content-Length", "+12", 12},          {"Content-Length", "12 ", std::nullopt},
        {"content-length", "12", std::nullopt}, {"Content-Length", "", std::nullopt},
        {"Content-Length", "+", std::nullopt},  {"Content-Length", "99999999999999999999", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + "=" + row.value);
        http1::Http1Response response;
        response.headers.insert(row.name, row.value);
        EXPECT_EQ(build_response_info(std::nullopt, response).content_length, row.want);
    }
}

TEST(ResponseReport, BufferedAndStreamedForms) {
    http1::Http1Response response;
    response.version = 0;
    response.reason = "OK";
    response.set_cookies = {"a=1"};
    response.body = http1::Bytes{'x'};
    const auto buffered = build_response_info(std::nullopt, response);
    EXPECT_EQ(buffered.http_version, "1.0");
    EXPECT_FALSE(buffered.is_streaming);
    EXPECT_EQ(buffered.response_cancelled, false);
    EXPECT_EQ(buffered.body_size, 1u);
    EXPECT_EQ(buffered.body_storage, "memory");
    EXPECT_EQ(buffered.set_cookies, std::vector<std::string>{"a=1"});

    response.body.reset();
    const auto headless = build_response_info(std::nullopt, response);
    EXPECT_EQ(headless.body_storage, "none");
    EXPECT_FALSE(headless.body_size);

    const auto streamed = build_response_info(StreamedResponse{40, "c.body"}, response);
    EXPECT_EQ(streamed.is_streaming, true);
    EXPECT_EQ(streamed.body_size, 40u);
    EXPECT_EQ(streamed.body_storage, "c.body");
}

TEST(BodyType, Classification) {
    const std::pair<const char*, const char*> rows[] = {
        {"application/json", "json"},
        {"TEXT/XML", "xml"},
        {"text/html", "html"},
        {"text/plain", "text"},
        {"text/css", "text"},
        {"application/x-www-form-urlencoded", "form"},
        {"multipart/form-data; b=1", "multipart"},
        {"image/png", "image"},
        {"video/mp4", "video"},
        {"audio/ogg", "audio"},
        {"application/zip", "binary"},
    };
    for (const auto& [type, want] : rows) {
        http1::HeaderMap headers;
        headers.insert("Content-Type", type);
        EXPECT_EQ(detect_body_type(headers), want) << type;
    }
    http1::HeaderMap odd;
    odd.insert("content-TYPE", "application/json");
    EXPECT_FALSE(detect_body_type(odd));
}

TEST(Emitters, EachMakesOneCallInOrder) {
    asio::io_context io;
    auto recording = std::make_shared<RecordingHooks>();
    const std::shared_ptr<core::SessionHooks> hooks = recording;
    const auto session = http1::testing::run(io, [&]() -> asio::awaitable<std::string> {
        core::SessionInit init;
        init.connection_id = "CONN1";
        std::string id = co_await emit_session_started(std::move(init), hooks);
        co_await emit_request_received("http://h/p", hooks, id, "POST", request_with("a"));
        http1::Http1Response response;
        co_await emit_response_received(std::nullopt, hooks, id, response);
        core::SessionFinalInfo final_info;
        const core::Session done = co_await emit_session_completed(std::move(final_info), hooks, id);
        co_return done.id;
    }());
    EXPECT_EQ(session, "SES1");
    ASSERT_EQ(recording->requests.size(), 1u);
    EXPECT_EQ(recording->requests[0].second.url, "http://h/p");
    EXPECT_EQ(recording->requests[0].second.body_storage, "memory");
    ASSERT_EQ(recording->responses.size(), 1u);
    EXPECT_EQ(recording->completed, std::vector<std::string>{"SES1"});
    for (const auto& timing : recording->timings)
        EXPECT_EQ(timing, metrics::Timing{});
}

}  // namespace
}  // namespace kestrow::protocols::shared::hooks
