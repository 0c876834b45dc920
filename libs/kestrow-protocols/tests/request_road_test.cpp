#include "kestrow/core/listening_endpoint.hpp"
#include "pipeline_test_support.hpp"

#include "kestrow/core/config_store/config_store_globals.hpp"

#include "kestrow/protocols/engines/http1/engine/rewrite_helpers.hpp"
#include "kestrow/protocols/engines/http1/parser.hpp"
#include "kestrow/protocols/engines/http1_entry/request_road.hpp"
#include "kestrow/protocols/engines/shared/terminal_responders.hpp"
#include "kestrow/rules/forward_config/forward_rule_config.hpp"
#include "kestrow/rules/forward_engine/forward_rule_engine.hpp"
#include "kestrow/utils/json_codec.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>

namespace kestrow::protocols::http1::testing {
namespace {

namespace engine = http1::engine;
namespace fe = rules::forward_engine;
using asio::ip::tcp;

// A loopback origin that answers each request it reads with `answer`, and records the heads.
struct RoadOrigin {
    tcp::acceptor acceptor;
    std::vector<Http1Request> requests;
    std::string answer;

    RoadOrigin(asio::io_context& io, std::string reply)
        : acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), answer(std::move(reply)) {}

    std::uint16_t port() const { return acceptor.local_endpoint().port(); }

    asio::awaitable<void> serve_one_connection() {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        ReadBuffer buffer;
        for (;;) {
            auto head = co_await Http1Parser::parse_request_headers_only_with_buffer(socket, buffer);
            if (!head)
                co_return;
            requests.push_back(*head);
            co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
        }
    }
};

struct RoadFixture {
    asio::io_context io;
    std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
    shared::ConnectionRuleSettings rules;
    shared::ConnectionHooksContext middle;
    TempDir dir;
    SocketPair pair = make_socket_pair(io);
    // The proxy's side of the client connection, as the connection loop holds it.
    net::AnyByteStream server{std::move(pair.server)};
    ReadBuffer buffer;
    shared::CompletedSessions completed;
    std::uint64_t handled = 0;
    bool keep_alive = true;

    RoadFixture() {
        middle.hooks = hooks;
        middle.body_dir = std::make_shared<const std::filesystem::path>(dir.path());
    }

    engine::PlainConnectionState state() {
        return engine::PlainConnectionState{"CON1", server,    buffer,  rules,
                                            middle, completed, handled, keep_alive};
    }

    // The proxy's answer as the client reads it, up to `size` bytes.
    std::string client_reads(std::size_t size) {
        std::string out(size, '\0');
        boost::system::error_code error;
        const auto n = asio::read(pair.client, asio::buffer(out), error);
        out.resize(n);
        return out;
    }
};

Http1Request get_request(std::string uri, std::string host) {
    Http1Request request;
    request.method = "GET";
    request.uri = std::move(uri);
    request.headers.insert("Host", std::move(host));
    return request;
}

TEST(PlainRequestRoad, ForwardsToTheOriginAndKeepsTheConnection) {
    RoadFixture f;
    RoadOrigin origin(f.io, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Origin: yes\r\n\r\nhello");
    asio::co_spawn(f.io, origin.serve_one_connection(), asio::detached);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());

    auto end =
        run(f.io, engine::handle_plain_request(f.state(), get_request("http://" + host + "/a?b=1", host)));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    EXPECT_EQ(*end, shared::RequestEnd::Done);
    EXPECT_TRUE(f.keep_alive);
    EXPECT_EQ(f.handled, 1u);
    ASSERT_EQ(f.completed.size(), 1u);
    ASSERT_EQ(origin.requests.size(), 1u);
    EXPECT_EQ(origin.requests[0].uri, "/a?b=1");

    const auto answer = f.client_reads(std::string("HTTP/1.1 200 OK\r\n").size());
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n");
    ASSERT_EQ(f.hooks->started.size(), 1u);
    EXPECT_EQ(f.hooks->started[0].protocol, "HTTP");
    EXPECT_EQ(f.hooks->started[0].server_addr, host);
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, 200);
    EXPECT_EQ(f.hooks->requests.size(), 1u);
    EXPECT_EQ(f.hooks->responses.size(), 1u);
}

TEST(PlainRequestRoad, ConnectionCloseFromTheServerEndsKeepAlive) {
    RoadFixture f;
    RoadOrigin origin(f.io, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
    asio::co_spawn(f.io, origin.serve_one_connection(), asio::detached);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());

    auto end = run(f.io, engine::handle_plain_request(f.state(), get_request("/", host)));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    EXPECT_FALSE(f.keep_alive);
    EXPECT_EQ(f.hooks->finals.at(0).second.status_code, 204);
}

TEST(PlainRequestRoad, MissingHostEndsWithoutSession) {
    RoadFixture f;
    Http1Request request;
    request.method = "GET";
    request.uri = "http://example.test/";
    auto end = run(f.io, engine::handle_plain_request(f.state(), request));
    ASSERT_FALSE(end.has_value());
    EXPECT_EQ(end.error().kind(), utils::HttpError::Kind::InvalidHttpRequest);
    EXPECT_NE(end.error().to_string().find("缺少 Host 头"), std::string::npos);
    EXPECT_TRUE(f.hooks->started.empty());
}

TEST(PlainRequestRoad, ConnectFailureCompletesTheSessionWithTheError) {
    RoadFixture f;
    std::uint16_t closed_port = 0;
    {
        tcp::acceptor probe(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed_port = probe.local_endpoint().port();
    }
    const std::string host = "127.0.0.1:" + std::to_string(closed_port);
    auto end = run(f.io, engine::handle_plain_request(f.state(), get_request("/", host)));
    // The client is answered 502 with the error, and the record holds what it got.
    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, std::optional<std::uint16_t>(502));
    EXPECT_EQ(f.hooks->finals[0].second.error, true);
    EXPECT_EQ(f.completed.size(), 1u);
}

TEST(PlainRequestRoad, RequestForTheProxyItselfIsNotForwarded) {
    const std::string hosts[] = {"127.0.0.1", "localhost", "127.1"};
    for (const auto& host : hosts) {
        RoadFixture g;
        // The proxy listens where the client's connection arrived.
        const auto own = g.server.socket().local_endpoint();
        kestrow::core::set_listening_endpoint(own);
        const std::string self = host + ":" + std::to_string(own.port());
        auto end = run(g.io, engine::handle_plain_request(g.state(), get_request("/", self)));
        kestrow::core::set_listening_endpoint(std::nullopt);
        ASSERT_TRUE(end.has_value()) << self;
        EXPECT_EQ(*end, shared::RequestEnd::CloseConnection);
        ASSERT_EQ(g.hooks->finals.size(), 1u);
        EXPECT_EQ(g.hooks->finals[0].second.error, true);
        EXPECT_EQ(g.hooks->finals[0].second.status_code, 508);
    }
}

TEST(PlainRequestRoad, BodyIsStreamedToTheOrigin) {
    RoadFixture f;
    RoadOrigin origin(f.io, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    std::string received_body;
    auto serve = [&]() -> asio::awaitable<void> {
        auto socket = co_await origin.acceptor.async_accept(asio::use_awaitable);
        ReadBuffer buffer;
        auto head = co_await Http1Parser::parse_request_headers_only_with_buffer(socket, buffer);
        if (!head)
            co_return;
        auto body = co_await Http1Parser::parse_content_length_body(socket, buffer, 4, 100);
        if (body)
            received_body = text_of(*body);
        co_await asio::async_write(socket, asio::buffer(origin.answer), asio::use_awaitable);
    };
    asio::co_spawn(f.io, serve(), asio::detached);
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());
    auto request = get_request("/upload", host);
    request.method = "POST";
    request.headers.insert("Content-Length", "4");
    f.buffer.append(bytes_of("da"));
    asio::co_spawn(f.io, send_pieces(f.pair.client, {"ta"}, false), asio::detached);

    auto end = run(f.io, engine::handle_plain_request(f.state(), request));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    EXPECT_EQ(received_body, "data");
    ASSERT_EQ(f.hooks->requests.size(), 1u);
    EXPECT_EQ(f.hooks->requests[0].second.body_size, 4u);
}

TEST(PlainRequestRoad, WebSocketUpgradeIsRelayedAndEndsTheConnection) {
    RoadFixture f;
    tcp::acceptor origin(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto serve = [&]() -> asio::awaitable<void> {
        auto socket = co_await origin.async_accept(asio::use_awaitable);
        ReadBuffer buffer;
        auto head = co_await Http1Parser::parse_request_headers_only_with_buffer(socket, buffer);
        if (!head)
            co_return;
        const std::string switching =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(switching), asio::use_awaitable);
        // Echo until the client is done.
        std::array<char, 64> block{};
        for (;;) {
            auto [error, n] =
                co_await socket.async_read_some(asio::buffer(block), asio::as_tuple(asio::use_awaitable));
            if (error || n == 0)
                break;
            co_await asio::async_write(socket, asio::buffer(block.data(), n), asio::use_awaitable);
        }
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    };
    asio::co_spawn(f.io, serve(), asio::detached);
    std::string echoed;
    auto client = [&]() -> asio::awaitable<void> {
        ReadBuffer buffer;
        auto answer =
            co_await parse_response_head_with_timing(f.pair.client, buffer, std::chrono::steady_clock::now());
        if (!answer || answer->response.status != 101)
            co_return;
        co_await asio::async_write(f.pair.client, asio::buffer(std::string("ping")), asio::use_awaitable);
        std::array<char, 4> back{};
        co_await asio::async_read(f.pair.client, asio::buffer(back), asio::use_awaitable);
        echoed.assign(back.begin(), back.end());
        boost::system::error_code ignored;
        f.pair.client.shutdown(tcp::socket::shutdown_send, ignored);
    };
    asio::co_spawn(f.io, client(), asio::detached);
    const std::string host = "127.0.0.1:" + std::to_string(origin.local_endpoint().port());
    auto request = get_request("/chat", host);
    request.headers.insert("Upgrade", "websocket");
    request.headers.insert("Connection", "Upgrade");
    request.headers.insert("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ==");
    request.headers.insert("Sec-WebSocket-Version", "13");

    auto end = run(f.io, engine::handle_plain_request(f.state(), request));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    EXPECT_EQ(echoed, "ping");
    EXPECT_FALSE(f.keep_alive);
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, 101);
    EXPECT_EQ(f.completed.size(), 1u);
}

TEST(PlainRequestRoad, WebSocketAnswerIsPacedByTheConnectionsLimits) {
    // The process-wide limits differ from the connection's: only the connection's may reach the
    // untouched 101 answer.
    const auto saved = core::config_store::global_rate_limits();
    core::config_store::set_global_rate_limits(rules::forward_config::RateLimitStoreConfig{
        std::nullopt, rules::forward_config::SpeedLimitConfig{999, std::nullopt}});
    RoadFixture f;
    f.rules.rate_limits = rules::forward_config::RateLimitStoreConfig{
        std::nullopt, rules::forward_config::SpeedLimitConfig{64, std::nullopt}};
    tcp::acceptor origin(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto serve = [&]() -> asio::awaitable<void> {
        auto socket = co_await origin.async_accept(asio::use_awaitable);
        ReadBuffer buffer;
        if (!co_await Http1Parser::parse_request_headers_only_with_buffer(socket, buffer))
            co_return;
        const std::string switching =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
        co_await asio::async_write(socket, asio::buffer(switching), asio::use_awaitable);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    };
    asio::co_spawn(f.io, serve(), asio::detached);
    const std::string host = "127.0.0.1:" + std::to_string(origin.local_endpoint().port());
    auto request = get_request("/chat", host);
    request.headers.insert("Upgrade", "websocket");
    request.headers.insert("Connection", "Upgrade");
    f.pair.client.shutdown(tcp::socket::shutdown_send);

    LogCapture log;
    auto end = run(f.io, engine::handle_plain_request(f.state(), request));
    core::config_store::set_global_rate_limits(saved);
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    const auto lines = log.lines_with("响应限速配置");
    ASSERT_EQ(lines.size(), 1u) << log.text();
    EXPECT_NE(lines[0].find("response_kbps: Some(64)"), std::string::npos) << lines[0];
}

TEST(PlainRequestRoad, BreakpointRuleStopsAtTheConnectionsManager) {
    RoadFixture f;
    BreakpointUser user(f.io);
    f.rules.breakpoints = user.manager();
    RoadOrigin origin(f.io, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    asio::co_spawn(f.io, origin.serve_one_connection(), asio::detached);
    f.rules.rule_engine = engine_with_rule(R"([{"type":"breakpoint","mode":"request"}])");
    const std::string host = "127.0.0.1:" + std::to_string(origin.port());

    auto end = run(f.io, engine::handle_plain_request(f.state(), get_request("/stop", host)));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    ASSERT_EQ(user.hits.size(), 1u);
    ASSERT_TRUE(user.hits[0].request);
    EXPECT_NE(user.hits[0].request->url.find("/stop"), std::string::npos) << user.hits[0].request->url;
    ASSERT_EQ(origin.requests.size(), 1u);
    EXPECT_EQ(f.client_reads(std::string("HTTP/1.1 200 OK\r\n").size()), "HTTP/1.1 200 OK\r\n");
}

TEST(PlainRequestRoad, RejectRuleAnswersLocallyAndClosesTheConnection) {
    RoadFixture f;
    f.rules.rule_engine = engine_with_rule(R"([{"type":"reject","mode":"response","status":403}])");
    auto end = run(f.io, engine::handle_plain_request(f.state(), get_request("/", "example.test")));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    EXPECT_EQ(*end, shared::RequestEnd::CloseConnection);
    EXPECT_EQ(f.client_reads(std::string("HTTP/1.1 403 Forbidden\r\n").size()), "HTTP/1.1 403 Forbidden\r\n");
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, 403);
    EXPECT_EQ(f.handled, 1u);
}

TEST(PlainRequestRoad, FollowedRedirectToAnotherOriginDropsCredentials) {
    RoadFixture f;
    RoadOrigin second(f.io, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nlast");
    const std::string second_url = "http://127.0.0.1:" + std::to_string(second.port()) + "/final";
    RoadOrigin first(f.io, "HTTP/1.1 302 Found\r\nLocation: " + second_url + "\r\nContent-Length: 0\r\n\r\n");
    asio::co_spawn(f.io, first.serve_one_connection(), asio::detached);
    asio::co_spawn(f.io, second.serve_one_connection(), asio::detached);
    const std::string first_host = "127.0.0.1:" + std::to_string(first.port());
    f.rules.rule_engine = engine_with_rule(R"([{"type":"forward","subType":"service","target":"http://)" +
                                           first_host + R"(/start","followRedirects":true}])");
    auto request = get_request("http://example.test/", "example.test");
    request.headers.insert("Authorization", "Basic eDp5");
    request.headers.insert("Cookie", "a=1");

    auto end = run(f.io, engine::handle_plain_request(f.state(), request));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    ASSERT_EQ(first.requests.size(), 1u);
    EXPECT_TRUE(first.requests[0].get_header("Authorization").has_value());
    ASSERT_EQ(second.requests.size(), 1u);
    EXPECT_EQ(second.requests[0].uri, "/final");
    EXPECT_FALSE(second.requests[0].get_header("Authorization").has_value());
    EXPECT_FALSE(second.requests[0].get_header("Cookie").has_value());
    EXPECT_EQ(f.client_reads(std::string("HTTP/1.1 200 OK\r\n").size()), "HTTP/1.1 200 OK\r\n");
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, 200);
}

TEST(PlainRequestRoad, ConnectFailureUnderAResponseRuleGetsTheSyntheticAnswer) {
    RoadFixture f;
    std::uint16_t closed_port = 0;
    {
        tcp::acceptor probe(f.io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        closed_port = probe.local_endpoint().port();
    }
    f.rules.rule_engine = engine_with_rule(
        R"([{"type":"modify_response","operations":[{"type":"set_response_headers","entries":[{"key":"X-Marked","value":"1"}]}]}])");
    const std::string host = "127.0.0.1:" + std::to_string(closed_port);
    // The client has sent all it will: the lingering close that ends the connection finds its end.
    f.pair.client.shutdown(tcp::socket::shutdown_send);
    auto end = run(f.io, engine::handle_plain_request(f.state(), get_request("/", host)));
    ASSERT_TRUE(end.has_value()) << end.error().to_string();
    // A synthetic answer ends the connection, as the failure answer it stands in for does.
    EXPECT_EQ(*end, shared::RequestEnd::CloseConnection);
    EXPECT_FALSE(f.keep_alive);
    const auto answer = f.client_reads(4096);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 599 Unknown\r\n")) << answer;
    EXPECT_NE(answer.find("X-Marked: 1"), std::string::npos) << answer;
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_EQ(f.hooks->finals[0].second.status_code, 599);
    EXPECT_EQ(f.hooks->finals[0].second.error, true);
}

// ---------------------------------------------------------------------------------------------
// Responders.

shared::TerminalRequest terminal_info(const std::shared_ptr<RecordingHooks>& hooks) {
    return shared::TerminalRequest{"http://example.test/",
                                   std::chrono::steady_clock::now(),
                                   hooks,
                                   "CON1",
                                   "HTTP/1.1",
                                   "SES1",
                                   "GET",
                                   std::nullopt};
}

fe::RuleActionBundle bundle_with(fe::TerminalAction action) {
    fe::RuleActionBundle bundle;
    bundle.terminal_action = std::move(action);
    return bundle;
}

TEST(TerminalResponders, ReturnContentGoesOutWithTheTableReason) {
    struct Row {
        std::uint16_t status;
        std::string_view status_line;
    };
    const Row rows[] = {{201, "HTTP/1.1 201 Created\r\n"},
                        {418, "HTTP/1.1 418 Unknown\r\n"},
                        {501, "HTTP/1.1 501 Unknown\r\n"}};
    for (const auto& row : rows) {
        RoadFixture f;
        fe::ForwardActionResult content{fe::ForwardActionResult::ReturnContent{
            "hi", std::string("text/plain"), row.status, std::nullopt}};
        const auto bundle = bundle_with(fe::TerminalAction{fe::TerminalAction::Forward{content}});
        shared::Http1StreamResponder writer(f.server);
        auto session =
            run(f.io, shared::handle_terminal_http1_action(terminal_info(f.hooks), writer, f.rules, bundle,
                                                           get_request("/", "example.test")));
        ASSERT_TRUE(session.has_value()) << session.error().to_string();
        EXPECT_EQ(f.client_reads(row.status_line.size()), row.status_line);
        ASSERT_EQ(f.hooks->finals.size(), 1u);
        EXPECT_EQ(f.hooks->finals[0].second.status_code, row.status);
    }
}

TEST(TerminalResponders, MissingOrSilentTerminalActionFails) {
    RoadFixture f;
    shared::Http1StreamResponder writer(f.server);
    fe::RuleActionBundle none;
    auto missing = run(f.io, shared::handle_terminal_http1_action(terminal_info(f.hooks), writer, f.rules,
                                                                  none, get_request("/", "example.test")));
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().to_string(),
              utils::HttpError::RuleRejected("Terminal action missing").to_string());
    const auto go_on = bundle_with(fe::TerminalAction{fe::TerminalAction::Continue{}});
    auto silent = run(f.io, shared::handle_terminal_http1_action(terminal_info(f.hooks), writer, f.rules,
                                                                 go_on, get_request("/", "example.test")));
    ASSERT_FALSE(silent.has_value());
    EXPECT_EQ(silent.error().to_string(),
              utils::HttpError::RuleRejected("Terminal rule resolved to no response").to_string());
    EXPECT_TRUE(f.hooks->finals.empty());
    EXPECT_TRUE(f.hooks->requests.empty());
}

TEST(TerminalResponders, NetworkErrorRejectClosesWithoutAnswer) {
    RoadFixture f;
    fe::ForwardActionResult reject{fe::ForwardActionResult::Reject{
        0, std::nullopt, rules::forward_config::RejectModeConfig::NetworkError}};
    const auto bundle = bundle_with(fe::TerminalAction{fe::TerminalAction::Reject{reject}});
    shared::Http1StreamResponder writer(f.server);
    auto session = run(f.io, shared::handle_terminal_http1_action(terminal_info(f.hooks), writer, f.rules,
                                                                  bundle, get_request("/", "example.test")));
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(f.client_reads(16), "");
    ASSERT_EQ(f.hooks->finals.size(), 1u);
    EXPECT_FALSE(f.hooks->finals[0].second.status_code.has_value());
    EXPECT_EQ(f.hooks->finals[0].second.error_msg, "Request rejected with network error");
    EXPECT_TRUE(f.hooks->responses.empty());
}

TEST(TerminalResponders, SyntheticFailureNeedsResponseWork) {
    RoadFixture f;
    shared::Http1StreamResponder writer(f.server);
    auto without_bundle = run(
        f.io, shared::try_handle_synthetic_failure_http1(terminal_info(f.hooks), "boom", false, writer,
                                                         f.rules, nullptr, get_request("/", "example.test")));
    ASSERT_TRUE(without_bundle.has_value());
    EXPECT_FALSE(without_bundle->has_value());
    fe::RuleActionBundle empty;
    auto without_steps = run(
        f.io, shared::try_handle_synthetic_failure_http1(terminal_info(f.hooks), "boom", false, writer,
                                                         f.rules, &empty, get_request("/", "example.test")));
    ASSERT_TRUE(without_steps.has_value());
    EXPECT_FALSE(without_steps->has_value());
    EXPECT_TRUE(f.hooks->finals.empty());
}

// ---------------------------------------------------------------------------------------------
// Rewrite helpers.

TEST(RewriteHelpers, ThrottleStepsMergeDirectionByDirection) {
    std::optional<rules::ThrottleConfig> working;
    rules::ThrottleConfig none;
    EXPECT_FALSE(engine::merge_throttle_config(working, none).has_value());
    rules::ThrottleConfig up100;
    up100.request_kbps = 100;
    working = engine::merge_throttle_config(working, up100);
    ASSERT_TRUE(working);
    EXPECT_EQ(working->request_kbps, 100u);
    EXPECT_FALSE(working->response_kbps);
    rules::ThrottleConfig down50;
    down50.response_kbps = 50;
    working = engine::merge_throttle_config(working, down50);
    EXPECT_EQ(working->request_kbps, 100u);
    EXPECT_EQ(working->response_kbps, 50u);
    rules::ThrottleConfig up300;
    up300.request_kbps = 300;
    working = engine::merge_throttle_config(working, up300);
    EXPECT_EQ(working->request_kbps, 300u);
    EXPECT_EQ(working->response_kbps, 50u);
}

TEST(RewriteHelpers, RedirectRewritesTheWorkingRequest) {
    Http1Request request;
    request.method = "POST";
    request.uri = "http://a.test/old";
    request.headers.insert("host", "a.test");
    request.headers.insert("Transfer-Encoding", "chunked");
    request.body = bytes_of("x");
    auto see_other =
        net::build_redirect_target("http://a.test/old", 303, "https://b.test:8443/new?q=1", "POST");
    ASSERT_TRUE(see_other.has_value());
    engine::apply_redirect_target_to_http1_request(request, *see_other);
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.uri, "/new?q=1");
    EXPECT_FALSE(request.body);
    EXPECT_FALSE(request.get_header("Transfer-Encoding"));
    std::size_t hosts = 0;
    for (const auto& field : request.headers) {
        if (field.name == "Host")
            ++hosts;
        EXPECT_NE(field.name, "host");
    }
    EXPECT_EQ(hosts, 1u);
    EXPECT_EQ(request.get_header("Host"), "b.test:8443");
}

TEST(RewriteHelpers, CredentialsStayOnlyWithinTheOrigin) {
    struct Row {
        std::string_view name;
        std::string_view location;
        bool kept;
    };
    const Row rows[] = {
        {"same origin", "http://a.test/next", true},
        {"other host", "http://b.test/next", false},
        {"other port", "http://a.test:8080/next", false},
        {"other scheme", "https://a.test/next", false},
    };
    for (const auto& row : rows) {
        Http1Request request;
        request.method = "GET";
        request.uri = "/old";
        request.headers.insert("Host", "a.test");
        request.headers.insert("authorization", "Basic eDp5");
        request.headers.insert("Cookie", "a=1");
        request.headers.insert("Proxy-Authorization", "Basic eDp5");
        request.headers.insert("Accept", "*/*");
        auto target = net::build_redirect_target("http://a.test/old", 302, row.location, "GET");
        ASSERT_TRUE(target.has_value()) << row.name;
        engine::drop_credentials_on_origin_change(request, "http", "a.test:80", *target);
        EXPECT_EQ(request.get_header("Authorization").has_value(), row.kept) << row.name;
        EXPECT_EQ(request.get_header("Cookie").has_value(), row.kept) << row.name;
        EXPECT_EQ(request.get_header("Proxy-Authorization").has_value(), row.kept) << row.name;
        EXPECT_TRUE(request.get_header("Accept").has_value()) << row.name;
    }
}

TEST(RewriteHelpers, SocketAddressText) {
    EXPECT_FALSE(engine::socket_addr_to_string(std::nullopt));
    EXPECT_EQ(engine::socket_addr_to_string(tcp::endpoint(asio::ip::make_address("127.0.0.1"), 80)),
              "127.0.0.1:80");
    EXPECT_EQ(engine::socket_addr_to_string(tcp::endpoint(asio::ip::make_address("::1"), 443)), "[::1]:443");
}

}  // namespace
}  // namespace kestrow::protocols::http1::testing
