#include "kestrow/protocols/engines/http2/h2_session.hpp"

#include "engines/http2/h2_client_connection.hpp"
#include "engines/http2/h2_server_connection.hpp"
#include "kestrow/test_support/command.hpp"
#include "kestrow/test_support/ports.hpp"
#include "kestrow/test_support/temp_dir.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace kestrow::protocols::http2 {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using std::chrono_literals::operator""ms;
using std::string_view_literals::operator""sv;

// ASSERT_* cannot leave a coroutine; this records the failure and ends the coroutine.
#define H2T_CO_ASSERT(condition)                       \
    do {                                               \
        if (!(condition)) {                            \
            ADD_FAILURE() << "failed: " << #condition; \
            co_return;                                 \
        }                                              \
    } while (0)

std::span<const std::uint8_t> h2t_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string h2t_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Runs one test coroutine to its end (the connections' own tasks may still be running), within a
// bound: a hang fails the test instead of blocking the run. The test's coroutines share one strand, so
// they need no locks even when the context runs on several threads.
void h2t_run(asio::io_context& io, const std::function<asio::awaitable<void>()>& body, int threads = 1) {
    std::atomic<bool> done = false;
    std::exception_ptr failure;
    asio::co_spawn(asio::make_strand(io), body(), [&](std::exception_ptr error) {
        failure = error;
        done = true;
        io.stop();
    });
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i)
        helpers.emplace_back([&io] { io.run_for(std::chrono::seconds(60)); });
    io.run_for(std::chrono::seconds(60));
    for (auto& helper : helpers)
        helper.join();
    ASSERT_TRUE(done.load()) << "the test coroutine did not finish";
    if (failure)
        std::rethrow_exception(failure);
}

// A throwaway self-signed certificate for "localhost" made with the openssl tool: cert.pem, key.pem.
bool h2t_make_certificate(const std::filesystem::path& dir) {
    return test_support::run_command(
               "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
               "-subj /CN=localhost -days 1 -keyout " +
               (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string())
               .exit_code == 0;
}

asio::awaitable<void> h2t_pause(std::chrono::milliseconds delay) {
    asio::steady_timer timer(co_await asio::this_coro::executor, delay);
    co_await timer.async_wait(asio::use_awaitable);
}

// Waits (bounded) until `condition` holds.
asio::awaitable<bool> h2t_until(const std::function<bool()>& condition) {
    for (int i = 0; i < 10'000 && !condition(); ++i)
        co_await h2t_pause(1ms);
    co_return condition();
}

// Everything a stream's peer sent: body and trailers.
struct H2tBody {
    std::string text;
    HeaderList trailers;
};

asio::awaitable<utils::Result<H2tBody>> h2t_read_all(Stream& stream) {
    H2tBody body;
    for (;;) {
        auto piece = co_await stream.read_data();
        if (!piece)
            co_return std::unexpected(piece.error());
        if (!*piece)
            break;
        body.text += h2t_text(**piece);
    }
    body.trailers = stream.trailers();
    co_return body;
}

struct H2tPair {
    std::shared_ptr<ServerConnection> server;
    std::shared_ptr<ClientConnection> client;
    // The server's socket, for tests that cut the connection under it.
    int server_fd = -1;

    std::shared_ptr<H2ConnectionCore> server_core() const {
        return std::dynamic_pointer_cast<H2ServerConnection>(server)->core();
    }
    std::shared_ptr<H2ConnectionCore> client_core() const {
        return std::dynamic_pointer_cast<H2ClientConnection>(client)->core();
    }
};

asio::awaitable<std::pair<tcp::socket, tcp::socket>> h2t_socket_pair() {
    // The sockets take the context's executor, not the test's strand: each connection makes its own.
    const auto caller = co_await asio::this_coro::executor;
    const auto* strand = caller.target<asio::strand<asio::io_context::executor_type>>();
    const asio::any_io_executor executor =
        strand != nullptr ? asio::any_io_executor(strand->get_inner_executor()) : caller;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket client(executor);
    co_await client.async_connect(acceptor.local_endpoint(), asio::use_awaitable);
    auto server = co_await acceptor.async_accept(asio::use_awaitable);
    client.set_option(tcp::no_delay(true));
    server.set_option(tcp::no_delay(true));
    co_return std::pair{std::move(client), std::move(server)};
}

// Our client and our server over one loopback TCP connection.
asio::awaitable<H2tPair> h2t_connect(ConnectionSettings server_settings = {},
                                     ConnectionSettings client_settings = {}) {
    auto [client_socket, server_socket] = co_await h2t_socket_pair();
    H2tPair pair;
    pair.server_fd = server_socket.native_handle();
    const auto executor = co_await asio::this_coro::executor;
    auto client = co_await ClientConnection::handshake(net::AnyByteStream(std::move(client_socket)),
                                                       asio::make_strand(executor), client_settings);
    EXPECT_TRUE(client) << (client ? "" : client.error().to_string());
    auto server =
        co_await ServerConnection::handshake(net::AnyByteStream(std::move(server_socket)), server_settings);
    EXPECT_TRUE(server) << (server ? "" : server.error().to_string());
    if (client)
        pair.client = *client;
    if (server)
        pair.server = *server;
    co_return pair;
}

RequestHead h2t_request(std::string path, bool end_stream = false) {
    return RequestHead{.method = end_stream ? "GET" : "POST",
                       .scheme = "https",
                       .authority = "example.test",
                       .path = std::move(path),
                       .headers = {},
                       .end_stream = end_stream};
}

// Answers every stream with 200, "echo:" and the request body; keeps serving until no stream comes.
// A request to "/refused" is answered at once with 413 and declined: nothing of its body is read.
asio::awaitable<void> h2t_echo_stream(std::shared_ptr<ServerStream> stream) {
    if (stream->request().path == "/refused") {
        ResponseHead head{.status = 413, .headers = {{"content-length", "8"}}, .end_stream = false};
        if (!co_await stream->send_response(std::move(head)))
            co_return;
        co_await stream->send_data(h2t_bytes("refused\n"), true);
        stream->stop_reading();
        co_await stream->wait_closed();
        co_return;
    }
    auto body = co_await h2t_read_all(*stream);
    if (!body)
        co_return;
    ResponseHead head{.status = 200, .headers = {{"x-path", stream->request().path}}, .end_stream = false};
    if (!co_await stream->send_response(std::move(head)))
        co_return;
    const std::string answer = "echo:" + body->text;
    co_await stream->send_data(h2t_bytes(answer), true);
    co_await stream->wait_closed();
}

asio::awaitable<void> h2t_echo_server(std::shared_ptr<ServerConnection> server) {
    for (;;) {
        auto accepted = co_await server->accept();
        if (!accepted || !*accepted)
            co_return;
        asio::co_spawn(server->executor(), h2t_echo_stream(*accepted), asio::detached);
    }
}

// Drops a test's two connections and waits until both are freed. A connection whose tasks still wait
// on it when the context stops holds itself through them, so a test that serves until its end closes
// its connections first (they end on their own once GOAWAY and the close reach the peer).
asio::awaitable<bool> h2t_close_both(std::shared_ptr<ClientConnection> client,
                                     std::shared_ptr<ServerConnection> server) {
    const std::weak_ptr<H2ConnectionCore> client_core =
        std::dynamic_pointer_cast<H2ClientConnection>(client)->core();
    const std::weak_ptr<H2ConnectionCore> server_core =
        std::dynamic_pointer_cast<H2ServerConnection>(server)->core();
    client.reset();
    server.reset();
    co_return co_await h2t_until([&] { return client_core.expired() && server_core.expired(); });
}

// The same for a test's client connection alone, closed first.
asio::awaitable<bool> h2t_close_client(std::shared_ptr<ClientConnection> client) {
    const std::weak_ptr<H2ConnectionCore> core =
        std::dynamic_pointer_cast<H2ClientConnection>(client)->core();
    client->close();
    client.reset();
    co_return co_await h2t_until([&] { return core.expired(); });
}

TEST(H2Session, RequestAndResponseCarryBodiesTrailersAndOnlyFieldsHttp2Allows) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        bool server_done = false;
        asio::co_spawn(
            pair.server->executor(),
            [&, server = pair.server]() -> asio::awaitable<void> {
                auto accepted = co_await server->accept();
                EXPECT_TRUE(accepted && *accepted);
                if (!accepted || !*accepted)
                    co_return;
                auto stream = *accepted;
                const auto& request = stream->request();
                EXPECT_EQ(request.method, "POST"sv);
                EXPECT_EQ(request.scheme, "https"sv);
                EXPECT_EQ(request.authority, "example.test"sv);
                EXPECT_EQ(request.path, "/upload?x=1"sv);
                EXPECT_FALSE(request.end_stream);
                H2T_CO_ASSERT((request.headers.size()) == (2u));
                EXPECT_EQ(request.headers[0].name, "x-custom"sv);
                EXPECT_EQ(request.headers[0].value, "Value"sv);
                EXPECT_EQ(request.headers[1].name, "te"sv);
                EXPECT_EQ(request.headers[1].value, "trailers"sv);
                auto body = co_await h2t_read_all(*stream);
                EXPECT_TRUE(body);
                EXPECT_EQ(body->text, "hello"sv);
                H2T_CO_ASSERT((body->trailers.size()) == (1u));
                EXPECT_EQ(body->trailers[0].name, "x-checksum"sv);
                ResponseHead interim{.status = 103, .headers = {{"link", "</a.css>"}}, .end_stream = false};
                EXPECT_TRUE((co_await stream->send_response(std::move(interim))));
                ResponseHead final_head{
                    .status = 200,
                    .headers = {{"X-Reply", "yes"}, {"Connection", "close"}, {"keep-alive", "5"}},
                    .end_stream = false};
                EXPECT_TRUE((co_await stream->send_response(std::move(final_head))));
                EXPECT_TRUE((co_await stream->send_data(h2t_bytes("pong-"), false)));
                EXPECT_TRUE((co_await stream->send_data(h2t_bytes(body->text), false)));
                HeaderList trailers{{"x-sum", "9"}};
                EXPECT_TRUE((co_await stream->send_trailers(std::move(trailers))));
                co_await stream->wait_closed();
                server_done = true;
            },
            asio::detached);

        auto head = h2t_request("/upload?x=1");
        head.headers = {{"X-Custom", "Value"},
                        {"connection", "keep-alive"},
                        {"te", "gzip"},
                        {"te", "trailers"},
                        {"x-bad", "a\r\nb"},
                        {"transfer-encoding", "chunked"},
                        {"", "empty name"},
                        {"upgrade", "h2c"},
                        {"proxy-connection", "x"},
                        {"x-nul", std::string(1, '\0')}};
        auto opened = co_await pair.client->open(head);
        EXPECT_TRUE(opened);
        auto stream = *opened;
        EXPECT_TRUE((co_await stream->send_data(h2t_bytes("hel"), false)));
        EXPECT_TRUE((co_await stream->send_data(h2t_bytes("lo"), false)));
        HeaderList trailers{{"x-checksum", "5"}};
        EXPECT_TRUE((co_await stream->send_trailers(std::move(trailers))));

        auto interim = co_await stream->read_response();
        EXPECT_TRUE(interim);
        EXPECT_EQ(interim->status, 103);
        auto final_head = co_await stream->read_response();
        EXPECT_TRUE(final_head);
        EXPECT_EQ(final_head->status, 200);
        EXPECT_FALSE(final_head->end_stream);
        H2T_CO_ASSERT((final_head->headers.size()) == (1u));
        EXPECT_EQ(final_head->headers[0].name, "x-reply"sv);
        auto body = co_await h2t_read_all(*stream);
        EXPECT_TRUE(body);
        EXPECT_EQ(body->text, "pong-hello"sv);
        H2T_CO_ASSERT((body->trailers.size()) == (1u));
        EXPECT_EQ(body->trailers[0].name, "x-sum"sv);
        EXPECT_EQ(body->trailers[0].value, "9"sv);
        co_await stream->wait_closed();
        EXPECT_TRUE(stream->closed());
        EXPECT_TRUE((co_await h2t_until([&] { return server_done; })));
        EXPECT_TRUE(pair.client->usable());
    });
}

TEST(H2Session, ManyConcurrentStreamsShareOneConnection) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        ConnectionSettings server_settings;
        server_settings.max_concurrent_streams = 8;
        auto pair = co_await h2t_connect(server_settings);
        asio::co_spawn(pair.server->executor(), h2t_echo_server(pair.server), asio::detached);

        constexpr int kStreams = 40;
        int finished = 0;
        // Not inside the co_spawn call: g++ 12 mishandles temporaries in a full expression with co_await.
        const auto executor = co_await asio::this_coro::executor;
        for (int i = 0; i < kStreams; ++i) {
            asio::co_spawn(
                executor,
                [&, i, client = pair.client]() -> asio::awaitable<void> {
                    auto stream = co_await client->open(h2t_request("/s/" + std::to_string(i)));
                    EXPECT_TRUE(stream);
                    const std::string payload = "body-" + std::to_string(i);
                    EXPECT_TRUE((co_await (*stream)->send_data(h2t_bytes(payload), true)));
                    auto head = co_await (*stream)->read_response();
                    EXPECT_TRUE(head) << (head ? "" : head.error().message());
                    H2T_CO_ASSERT(head);
                    EXPECT_EQ(head->headers.at(0).value, "/s/" + std::to_string(i));
                    auto body = co_await h2t_read_all(**stream);
                    EXPECT_EQ(body->text, "echo:" + payload);
                    ++finished;
                },
                asio::detached);
        }
        EXPECT_TRUE((co_await h2t_until([&] { return finished == kStreams; })));
        EXPECT_TRUE((co_await h2t_close_both(std::move(pair.client), std::move(pair.server))));
    });
}

// A 16 MiB body to a reader that takes it slowly: the sender waits instead of queueing, and what the
// receiver holds unread stays within its window. The body arrives byte for byte, whether the sender
// lends its bytes (copied into the queue) or gives them away (queued as they are).
enum class H2tDirection { Upload, Download };
enum class H2tHanding { Lent, Given };

class H2FlowControl : public ::testing::TestWithParam<std::tuple<H2tDirection, H2tHanding>> {};

TEST_P(H2FlowControl, SlowReaderBoundsWhatBothSidesHold) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        const ConnectionSettings settings;
        auto pair = co_await h2t_connect(settings, settings);
        const bool upload = std::get<0>(GetParam()) == H2tDirection::Upload;
        const bool given = std::get<1>(GetParam()) == H2tHanding::Given;
        auto sender_core = upload ? pair.client_core() : pair.server_core();
        auto receiver_core = upload ? pair.server_core() : pair.client_core();

        constexpr std::size_t kTotal = 16 * 1024 * 1024;
        // Given pieces fit the queue; a lent one goes in several.
        const std::size_t chunk_bytes = given ? 48 * 1024 : 256 * 1024;
        std::size_t max_queued = 0;
        std::size_t max_unread = 0;
        const auto sample = [&] {
            max_queued = std::max(max_queued, sender_core->queued_send_bytes());
            max_unread = std::max(max_unread, receiver_core->received_unconsumed_bytes());
        };
        const auto send_all = [&](std::shared_ptr<Stream> stream) -> asio::awaitable<void> {
            std::vector<std::uint8_t> chunk(chunk_bytes);
            for (std::size_t sent = 0; sent < kTotal; sent += chunk_bytes) {
                for (std::size_t i = 0; i < chunk_bytes; ++i)
                    chunk[i] = static_cast<std::uint8_t>((sent + i) % 251);
                const bool last = sent + chunk_bytes >= kTotal;
                const std::size_t size = std::min(chunk_bytes, kTotal - sent);
                if (given)
                    EXPECT_TRUE((co_await stream->send_owned_data(
                        std::vector<std::uint8_t>(chunk.begin(),
                                                  chunk.begin() + static_cast<std::ptrdiff_t>(size)),
                        last)));
                else
                    EXPECT_TRUE((co_await stream->send_data(std::span(chunk).first(size), last)));
                sample();
            }
        };
        std::size_t received = 0;
        bool pattern_ok = true;
        const auto read_slowly = [&](std::shared_ptr<Stream> stream) -> asio::awaitable<void> {
            for (int piece_count = 0;; ++piece_count) {
                sample();
                auto piece = co_await stream->read_data();
                EXPECT_TRUE(piece);
                if (!piece || !*piece)
                    break;
                for (const auto byte : **piece)
                    pattern_ok = pattern_ok && byte == static_cast<std::uint8_t>(received++ % 251);
                if (piece_count % 8 == 0)
                    co_await h2t_pause(1ms);
            }
        };

        bool server_done = false;
        asio::co_spawn(
            pair.server->executor(),
            [&, server = pair.server]() -> asio::awaitable<void> {
                auto stream = *co_await server->accept();
                if (upload) {
                    co_await read_slowly(stream);
                    EXPECT_TRUE(
                        (co_await stream->send_response({.status = 204, .headers = {}, .end_stream = true})));
                } else {
                    EXPECT_TRUE((co_await stream->send_response({.status = 200})));
                    co_await send_all(stream);
                }
                co_await stream->wait_closed();
                server_done = true;
            },
            asio::detached);

        auto stream = *co_await pair.client->open(h2t_request("/big", !upload));
        if (upload) {
            co_await send_all(stream);
            auto head = co_await stream->read_response();
            EXPECT_TRUE(head && head->status == 204);
        } else {
            auto head = co_await stream->read_response();
            EXPECT_TRUE(head && head->status == 200);
            co_await read_slowly(stream);
        }
        EXPECT_TRUE((co_await h2t_until([&] { return server_done; })));
        EXPECT_EQ(received, kTotal);
        EXPECT_TRUE(pattern_ok);
        EXPECT_LE(max_queued, 2 * settings.stream_send_queue_bytes);
        EXPECT_LE(max_unread, settings.stream_receive_window);
        // The reader really was behind: the limits were reached, not just never approached.
        EXPECT_GT(max_unread, 0u);
        RecordProperty("max_sender_queued_bytes", std::to_string(max_queued));
        RecordProperty("max_receiver_unread_bytes", std::to_string(max_unread));
        stream.reset();
        sender_core.reset();
        receiver_core.reset();
        EXPECT_TRUE((co_await h2t_close_both(std::move(pair.client), std::move(pair.server))));
    });
}

INSTANTIATE_TEST_SUITE_P(BothDirections, H2FlowControl,
                         ::testing::Combine(::testing::Values(H2tDirection::Upload, H2tDirection::Download),
                                            ::testing::Values(H2tHanding::Lent, H2tHanding::Given)));

// Each side counts the payloads of the stream's HEADERS (a block long enough for CONTINUATION
// frames included), DATA and trailers: what one side sent is what the other received.
TEST(H2Session, BothSidesCountWhatTheStreamCarriedAlike) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        const std::string upload(100'000, 'u');
        const std::string answer(70'000, 'a');
        auto request = h2t_request("/count");
        request.headers.push_back({"x-long", std::string(40'000, 'h')});
        auto opened = co_await pair.client->open(std::move(request));
        H2T_CO_ASSERT(opened);
        auto asking = *opened;
        EXPECT_TRUE((co_await asking->send_data(h2t_bytes(upload), true)));
        auto accepted = co_await pair.server->accept();
        H2T_CO_ASSERT(accepted && *accepted);
        auto answering = *accepted;
        const auto received = co_await h2t_read_all(*answering);
        H2T_CO_ASSERT(received);
        EXPECT_TRUE((co_await answering->send_response({.status = 200})));
        EXPECT_TRUE((co_await answering->send_data(h2t_bytes(answer), false)));
        HeaderList trailers(1, HeaderField{"x-sum", "1"});
        EXPECT_TRUE((co_await answering->send_trailers(std::move(trailers))));
        EXPECT_TRUE((co_await answering->wait_end_sent()));
        EXPECT_TRUE((co_await asking->read_response()));
        const auto body = co_await h2t_read_all(*asking);
        H2T_CO_ASSERT(body);
        EXPECT_EQ(body->text.size(), answer.size());
        co_await asking->wait_closed();
        co_await answering->wait_closed();

        const auto at_server = answering->take_transferred();
        const auto at_client = asking->take_transferred();
        EXPECT_EQ(at_server.read, at_client.written);
        EXPECT_EQ(at_server.written, at_client.read);
        EXPECT_GT(at_server.read, upload.size());
        EXPECT_GT(at_server.written, answer.size());
        // Taken once.
        EXPECT_EQ(answering->take_transferred().read, 0u);
        EXPECT_EQ(asking->take_transferred().written, 0u);
    });
}

// A reader that fell behind takes what arrived in a few large pieces: a relay behind it moves a large
// body in few steps instead of one per frame or per small piece.
TEST(H2Session, ReaderBehindTakesWhatArrivedInFewLargePieces) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        // Within the stream window: all of it arrives before the reader takes any.
        constexpr std::size_t kBody = 768 * 1024;
        asio::co_spawn(
            pair.server->executor(),
            [server = pair.server]() -> asio::awaitable<void> {
                auto stream = *co_await server->accept();
                EXPECT_TRUE((co_await stream->send_response({.status = 200})));
                EXPECT_TRUE((co_await stream->send_owned_data(std::vector<std::uint8_t>(kBody, 7), true)));
                co_await stream->wait_closed();
            },
            asio::detached);

        auto stream = *co_await pair.client->open(h2t_request("/big", true));
        auto head = co_await stream->read_response();
        H2T_CO_ASSERT(head && head->status == 200);
        // Closed both ways: the whole body has arrived.
        H2T_CO_ASSERT(co_await h2t_until([&] { return stream->closed(); }));
        std::size_t received = 0;
        std::size_t pieces = 0;
        for (;;) {
            auto piece = co_await stream->read_data();
            H2T_CO_ASSERT(piece);
            if (!*piece)
                break;
            received += (*piece)->size();
            ++pieces;
        }
        EXPECT_EQ(received, kBody);
        EXPECT_LE(pieces, 4u);
        stream.reset();
        EXPECT_TRUE((co_await h2t_close_both(std::move(pair.client), std::move(pair.server))));
    });
}

TEST(H2Session, ClientResetReachesTheServerStream) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        auto stream = *co_await pair.client->open(h2t_request("/reset"));
        EXPECT_TRUE((co_await stream->send_data(h2t_bytes("part"), false)));
        auto accepted = *co_await pair.server->accept();
        stream->reset(NGHTTP2_CANCEL);
        EXPECT_TRUE(stream->closed());
        EXPECT_FALSE((co_await stream->send_data(h2t_bytes("more"), false)));

        co_await accepted->wait_closed();
        auto body = co_await h2t_read_all(*accepted);
        H2T_CO_ASSERT(!(body));
        EXPECT_EQ(body.error().kind(), utils::HttpError::Kind::Http2StreamError);
        EXPECT_NE(body.error().message().find("CANCEL"), std::string::npos) << body.error().message();
        EXPECT_FALSE((co_await accepted->send_response({.status = 200})));
        EXPECT_TRUE(pair.client->usable());
    });
}

// The server resets a stream on purpose, or drops it unanswered: either way the client learns it.
class H2ServerGivesUp : public ::testing::TestWithParam<bool> {};

TEST_P(H2ServerGivesUp, ClientSeesTheReset) {
    const bool drop = GetParam();
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        auto stream = *co_await pair.client->open(h2t_request("/refused", true));
        {
            auto accepted = *co_await pair.server->accept();
            if (!drop)
                accepted->reset(NGHTTP2_REFUSED_STREAM);
        }
        auto head = co_await stream->read_response();
        H2T_CO_ASSERT(!(head));
        EXPECT_EQ(head.error().kind(), utils::HttpError::Kind::Http2StreamError);
        EXPECT_NE(head.error().message().find(drop ? "CANCEL" : "REFUSED_STREAM"), std::string::npos)
            << head.error().message();
        co_await stream->wait_closed();
        // The connection itself goes on.
        asio::co_spawn(pair.server->executor(), h2t_echo_server(pair.server), asio::detached);
        auto next = *co_await pair.client->open(h2t_request("/next", true));
        EXPECT_TRUE((co_await next->read_response()));
        stream.reset();
        next.reset();
        EXPECT_TRUE((co_await h2t_close_both(std::move(pair.client), std::move(pair.server))));
    });
}

INSTANTIATE_TEST_SUITE_P(ResetOrDropped, H2ServerGivesUp, ::testing::Values(false, true));

TEST(H2Session, GoawayLetsOpenStreamsFinishAndRefusesNewOnes) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        auto stream = *co_await pair.client->open(h2t_request("/last"));
        auto accepted = *co_await pair.server->accept();
        pair.server->close();
        auto no_more = co_await pair.server->accept();
        EXPECT_TRUE(no_more && !*no_more);

        EXPECT_TRUE((co_await stream->send_data(h2t_bytes("bye"), true)));
        auto body = co_await h2t_read_all(*accepted);
        EXPECT_EQ(body->text, "bye"sv);
        EXPECT_TRUE((co_await accepted->send_response({.status = 200})));
        EXPECT_TRUE((co_await accepted->send_data(h2t_bytes("done"), true)));

        auto head = co_await stream->read_response();
        EXPECT_TRUE(head && head->status == 200);
        auto answer = co_await h2t_read_all(*stream);
        EXPECT_EQ(answer->text, "done"sv);
        EXPECT_FALSE(pair.client->usable());
        auto refused = co_await pair.client->open(h2t_request("/after", true));
        H2T_CO_ASSERT(!(refused));
        EXPECT_EQ(refused.error().kind(), utils::HttpError::Kind::Http2StreamError);
        // Both ends finish once the last stream is done.
        const auto server_core = pair.server_core();
        const auto client_core = pair.client_core();
        EXPECT_TRUE((co_await h2t_until([&] { return server_core->ended() && client_core->ended(); })));
    });
}

TEST(H2Session, LostConnectionFailsOpenStreams) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto pair = co_await h2t_connect();
        auto stream = *co_await pair.client->open(h2t_request("/hang"));
        auto accepted = *co_await pair.server->accept();
        ::shutdown(pair.server_fd, SHUT_RDWR);

        auto head = co_await stream->read_response();
        H2T_CO_ASSERT(!(head));
        EXPECT_EQ(head.error().kind(), utils::HttpError::Kind::Http2StreamError);
        EXPECT_NE(head.error().message().find("HTTP/2 connection lost"), std::string::npos)
            << head.error().message();
        auto later = co_await stream->send_data(h2t_bytes("x"), true);
        H2T_CO_ASSERT(!(later));
        EXPECT_EQ(later.error().kind(), utils::HttpError::Kind::Http2StreamError);
        EXPECT_FALSE(pair.client->usable());

        auto server_read = co_await accepted->read_data();
        H2T_CO_ASSERT(!(server_read));
        EXPECT_EQ(server_read.error().kind(), utils::HttpError::Kind::Http2StreamError);
        co_await accepted->wait_closed();
        auto after = co_await pair.server->accept();
        EXPECT_TRUE(!after || !*after);
    });
}

// A client that opens streams and resets them before any answer, over and over, is cut off.
TEST(H2Session, RapidResetEndsTheConnectionWithEnhanceYourCalm) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        ConnectionSettings server_settings;
        server_settings.rapid_reset_limit = 10;
        auto pair = co_await h2t_connect(server_settings);
        std::vector<std::shared_ptr<ServerStream>> held;
        std::optional<utils::Result<std::shared_ptr<ServerStream>>> accept_end;
        asio::co_spawn(
            pair.server->executor(),
            [&, server = pair.server]() -> asio::awaitable<void> {
                for (;;) {
                    auto accepted = co_await server->accept();
                    if (!accepted || !*accepted) {
                        accept_end = std::move(accepted);
                        co_return;
                    }
                    held.push_back(*accepted);
                }
            },
            asio::detached);

        for (int i = 0; i < 100 && pair.client->usable(); ++i) {
            auto stream = co_await pair.client->open(h2t_request("/flood"));
            if (!stream)
                break;
            co_await (*stream)->send_data(h2t_bytes("x"), false);
            co_await h2t_pause(0ms);
            (*stream)->reset(NGHTTP2_CANCEL);
        }
        EXPECT_TRUE((co_await h2t_until([&] { return !pair.client->usable() && accept_end.has_value(); })));
        H2T_CO_ASSERT(accept_end.has_value());
        H2T_CO_ASSERT(!(*accept_end));
        EXPECT_NE(accept_end->error().message().find("reset"), std::string::npos)
            << accept_end->error().message();
        auto refused = co_await pair.client->open(h2t_request("/after", true));
        H2T_CO_ASSERT(!(refused));
        EXPECT_NE(refused.error().message().find("ENHANCE_YOUR_CALM"), std::string::npos)
            << refused.error().message();
        held.clear();
    });
}

// Both sides over real TLS, the context running on several threads. The streams' tasks run on the client
// connection's strand, as the engine runs them; each connection keeps to its own strand.
TEST(H2Session, StreamsOverTlsWithSeveralThreads) {
    if (!test_support::have_program("openssl"))
        GTEST_SKIP() << "openssl tool not available";
    test_support::TempDir dir;
    ASSERT_TRUE(h2t_make_certificate(dir.path()));
    asio::ssl::context server_tls(asio::ssl::context::tls_server);
    server_tls.use_certificate_chain_file((dir.path() / "cert.pem").string());
    server_tls.use_private_key_file((dir.path() / "key.pem").string(), asio::ssl::context::pem);
    asio::ssl::context client_tls(asio::ssl::context::tls_client);
    client_tls.set_verify_mode(asio::ssl::verify_none);
    asio::io_context io;
    h2t_run(
        io,
        [&]() -> asio::awaitable<void> {
            auto [client_socket, server_socket] = co_await h2t_socket_pair();
            auto client_stream = std::make_unique<net::TlsStream>(std::move(client_socket), client_tls);
            auto server_stream = std::make_unique<net::TlsStream>(std::move(server_socket), server_tls);
            bool server_shaken = false;
            asio::co_spawn(
                co_await asio::this_coro::executor,
                [&]() -> asio::awaitable<void> {
                    co_await server_stream->async_handshake(asio::ssl::stream_base::server,
                                                            asio::use_awaitable);
                    server_shaken = true;
                },
                asio::detached);
            co_await client_stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
            H2T_CO_ASSERT((co_await h2t_until([&] { return server_shaken; })));

            const auto executor = client_stream->get_executor();
            auto client = co_await ClientConnection::handshake(
                net::AnyByteStream(
                    net::TlsConnection(std::move(client_stream), nullptr, net::TlsSide::Client)),
                asio::make_strand(executor));
            H2T_CO_ASSERT(client);
            auto server = co_await ServerConnection::handshake(net::AnyByteStream(
                net::TlsConnection(std::move(server_stream), nullptr, net::TlsSide::Server)));
            H2T_CO_ASSERT(server);
            asio::co_spawn((*server)->executor(), h2t_echo_server(*server), asio::detached);

            constexpr int kStreams = 24;
            std::atomic<int> finished = 0;
            const asio::any_io_executor client_strand =
                std::dynamic_pointer_cast<H2ClientConnection>(*client)->core()->strand();
            for (int i = 0; i < kStreams; ++i) {
                asio::co_spawn(
                    client_strand,
                    [&, i, connection = *client]() -> asio::awaitable<void> {
                        auto stream = co_await connection->open(h2t_request("/tls/" + std::to_string(i)));
                        H2T_CO_ASSERT(stream);
                        const std::string payload(200 * 1024, static_cast<char>('a' + i));
                        EXPECT_TRUE((co_await (*stream)->send_data(h2t_bytes(payload), true)));
                        auto head = co_await (*stream)->read_response();
                        H2T_CO_ASSERT(head);
                        EXPECT_EQ(head->status, 200);
                        auto body = co_await h2t_read_all(**stream);
                        H2T_CO_ASSERT(body);
                        EXPECT_TRUE(body->text == "echo:" + payload);
                        ++finished;
                    },
                    asio::detached);
            }
            EXPECT_TRUE((co_await h2t_until([&] { return finished == kStreams; })));
            EXPECT_TRUE((co_await h2t_close_both(std::move(*client), std::move(*server))));
        },
        3);
}

// Reads what a raw peer receives until the connection ends, and lists the frame types in it.
asio::awaitable<std::vector<int>> h2t_frame_types_until_end(tcp::socket& socket) {
    std::string received;
    std::array<char, 4096> buffer{};
    for (;;) {
        auto [error, length] =
            co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (error)
            break;
        received.append(buffer.data(), length);
    }
    std::vector<int> types;
    for (std::size_t at = 0; at + 9 <= received.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(received[at + i]); };
        const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
        types.push_back(byte(3));
        at += 9 + length;
    }
    co_return types;
}

constexpr std::string_view kH2tClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
// An empty SETTINGS frame.
constexpr std::string_view kH2tEmptySettings{"\x00\x00\x00\x04\x00\x00\x00\x00\x00", 9};

TEST(H2Session, GarbageAfterThePrefaceGetsGoawayAndEndsTheConnection) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto [client, server_socket] = co_await h2t_socket_pair();
        co_await asio::async_write(
            client, asio::buffer(std::string(kH2tClientPreface) + std::string(kH2tEmptySettings)),
            asio::use_awaitable);
        auto server = co_await ServerConnection::handshake(net::AnyByteStream(std::move(server_socket)));
        H2T_CO_ASSERT(server);
        // A frame header claiming far more than the largest frame size, then noise.
        const std::string garbage =
            std::string("\xff\xff\xff\x01\x00\x00\x00\x00\x01", 9) + std::string(64, '\x5a');
        co_await asio::async_write(client, asio::buffer(garbage), asio::use_awaitable);

        const auto types = co_await h2t_frame_types_until_end(client);
        EXPECT_NE(std::ranges::find(types, NGHTTP2_GOAWAY), types.end());
        auto accepted = co_await (*server)->accept();
        H2T_CO_ASSERT(!(accepted));
        EXPECT_EQ(accepted.error().kind(), utils::HttpError::Kind::Http2FrameError);
    });
}

struct H2tBadStart {
    std::string_view name;
    std::string bytes;
    bool close_after;
};

class H2HandshakeFailure : public ::testing::TestWithParam<H2tBadStart> {};

TEST_P(H2HandshakeFailure, ReportsClientHandshakeFailed) {
    asio::io_context io;
    h2t_run(io, [&]() -> asio::awaitable<void> {
        auto [client, server_socket] = co_await h2t_socket_pair();
        if (!GetParam().bytes.empty())
            co_await asio::async_write(client, asio::buffer(GetParam().bytes), asio::use_awaitable);
        if (GetParam().close_after)
            client.shutdown(tcp::socket::shutdown_send);
        ConnectionSettings settings;
        settings.handshake_timeout = 300ms;
        auto server =
            co_await ServerConnection::handshake(net::AnyByteStream(std::move(server_socket)), settings);
        H2T_CO_ASSERT(!(server));
        EXPECT_EQ(server.error().kind(), utils::HttpError::Kind::Http2FrameError);
        EXPECT_TRUE(server.error().message().starts_with("Client HTTP/2 handshake failed: "))
            << server.error().message();
        EXPECT_EQ(server.error().to_string(), "HTTP/2 frame error: " + server.error().message());
    });
}

INSTANTIATE_TEST_SUITE_P(BadStarts, H2HandshakeFailure,
                         ::testing::Values(H2tBadStart{"http1", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
                                           H2tBadStart{"silence", "", false}, H2tBadStart{"closed", "", true},
                                           H2tBadStart{
                                               "preface_then_headers",
                                               std::string(kH2tClientPreface) +
                                                   std::string("\x00\x00\x00\x01\x05\x00\x00\x00\x01", 9),
                                               false}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// ---- real peers --------------------------------------------------------------------------------

// curl speaks HTTP/2 with prior knowledge to our server side over plain TCP.
struct H2tCurlCase {
    std::string_view name;
    // Options and URL paths after "curl --http2-prior-knowledge"; {base} is the server's address.
    std::string arguments;
    std::string expected;
};

class H2CurlInterop : public ::testing::TestWithParam<H2tCurlCase> {};

// curl speaks HTTP/2 with prior knowledge to our server side over plain TCP.
TEST_P(H2CurlInterop, CurlTalksToOurServer) {
    if (!test_support::have_program("curl"))
        GTEST_SKIP() << "curl not installed";
    test_support::TempDir dir;
    {
        std::ofstream out(dir.path() / "upload.bin", std::ios::binary);
        for (int i = 0; i < 300'000; ++i)
            out.put(static_cast<char>('a' + i % 26));
    }
    // More than our stream window: curl is still sending it when an early answer comes.
    std::ofstream(dir.path() / "large.bin", std::ios::binary) << std::string(8'000'000, 'u');
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::string arguments = GetParam().arguments;
    const std::string base = "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    for (auto at = arguments.find("{base}"); at != std::string::npos; at = arguments.find("{base}"))
        arguments.replace(at, 6, base);
    for (auto at = arguments.find("{upload}"); at != std::string::npos; at = arguments.find("{upload}"))
        arguments.replace(at, 8, (dir.path() / "upload.bin").string());
    for (auto at = arguments.find("{large}"); at != std::string::npos; at = arguments.find("{large}"))
        arguments.replace(at, 7, (dir.path() / "large.bin").string());
    std::atomic<bool> curl_done = false;
    test_support::CommandOutput output;
    std::thread curl([&] {
        output = test_support::run_command("cd " + dir.path().string() +
                                           " && curl -sS --max-time 20 --http2-prior-knowledge -w "
                                           "'[%{http_version} %{http_code} %{size_download}]' " +
                                           arguments);
        curl_done = true;
    });
    std::size_t connections = 0;
    std::weak_ptr<H2ConnectionCore> served;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            for (;;) {
                auto socket = co_await acceptor.async_accept(asio::use_awaitable);
                ++connections;
                auto server = co_await ServerConnection::handshake(net::AnyByteStream(std::move(socket)));
                EXPECT_TRUE(server);
                if (!server)
                    continue;
                served = std::dynamic_pointer_cast<H2ServerConnection>(*server)->core();
                asio::co_spawn((*server)->executor(), h2t_echo_server(*server), asio::detached);
            }
        },
        asio::detached);
    h2t_run(io, [&]() -> asio::awaitable<void> {
        EXPECT_TRUE((co_await h2t_until([&] { return curl_done.load(); })));
        // The connection ends on its own once it has read curl's close; stopping the context before
        // that would leave it held by its own waiting tasks.
        EXPECT_TRUE((co_await h2t_until([&] { return served.expired(); })));
    });
    curl.join();
    EXPECT_EQ(output.exit_code, 0) << output.output;
    EXPECT_EQ(output.output, GetParam().expected);
    // Every stream went over one multiplexed connection.
    EXPECT_EQ(connections, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, H2CurlInterop,
    ::testing::Values(
        // The echo is "echo:" and the 300,000-byte upload.
        H2tCurlCase{"upload", "-o /dev/null --data-binary @{upload} {base}/upload", "[2 200 300005]"},
        H2tCurlCase{"get", "-o /dev/null {base}/plain", "[2 200 5]"},
        // The answer comes, whole, while curl is still uploading; the rest of the upload is declined.
        H2tCurlCase{"early_answer", "--data-binary @{large} {base}/refused", "refused\n[2 413 8]"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// Our client side against nginx's HTTP/2 over TLS (ALPN "h2").
class H2tNginx {
  public:
    H2tNginx() {
        if (!test_support::have_program("nginx") || !test_support::have_program("openssl"))
            return;
        const auto root = dir_.path();
        std::filesystem::create_directories(root / "html");
        std::filesystem::create_directories(root / "logs");
        {
            std::ofstream big(root / "html" / "big.bin", std::ios::binary);
            for (int i = 0; i < 2 * 1024 * 1024; ++i)
                big.put(static_cast<char>(i % 251));
        }
        std::ofstream(root / "html" / "hello.txt") << "hello from nginx";
        const auto made = test_support::run_command(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost "
            "-days 1 "
            "-keyout " +
            (root / "key.pem").string() + " -out " + (root / "cert.pem").string());
        if (made.exit_code != 0)
            return;
        port_ = test_support::free_port_run(1);
        std::ofstream(root / "nginx.conf")
            << "worker_processes 1;\nuser root;\npid " << (root / "nginx.pid").string() << ";\nerror_log "
            << (root / "logs" / "error.log").string() << ";\nevents { worker_connections 64; }\nhttp {\n"
            << "  access_log off;\n  client_body_temp_path " << (root / "tmp").string() << ";\n"
            << "  server {\n    listen 127.0.0.1:" << port_ << " ssl http2;\n    ssl_certificate "
            << (root / "cert.pem").string() << ";\n    ssl_certificate_key " << (root / "key.pem").string()
            << ";\n    root " << (root / "html").string()
            << ";\n    location = /teapot { return 418 \"short\"; }\n"
            << "  }\n}\n";
        const auto started =
            test_support::run_command("nginx -p " + root.string() + " -c " + (root / "nginx.conf").string());
        started_ = started.exit_code == 0;
        if (!started_)
            start_error_ = started.output;
    }
    ~H2tNginx() {
        if (started_)
            test_support::run_command("nginx -p " + dir_.path().string() + " -c " +
                                      (dir_.path() / "nginx.conf").string() + " -s stop");
    }
    H2tNginx(const H2tNginx&) = delete;
    H2tNginx& operator=(const H2tNginx&) = delete;

    bool started() const { return started_; }
    const std::string& start_error() const { return start_error_; }
    std::uint16_t port() const { return port_; }

  private:
    test_support::TempDir dir_;
    std::uint16_t port_ = 0;
    bool started_ = false;
    std::string start_error_;
};

TEST(H2Interop, OurClientTalksToNginxOverTls) {
    if (!test_support::have_program("nginx"))
        GTEST_SKIP() << "nginx not installed";
    H2tNginx nginx;
    ASSERT_TRUE(nginx.started()) << nginx.start_error();
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    static constexpr unsigned char kAlpnH2[] = {2, 'h', '2'};
    SSL_CTX_set_alpn_protos(tls.native_handle(), kAlpnH2, sizeof(kAlpnH2));
    h2t_run(io, [&]() -> asio::awaitable<void> {
        const auto executor = co_await asio::this_coro::executor;
        auto stream = std::make_unique<net::TlsStream>(executor, tls);
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), nginx.port());
        boost::system::error_code connect_error;
        for (int i = 0; i < 200; ++i) {
            stream->next_layer().close();
            std::tie(connect_error) =
                co_await stream->next_layer().async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
            if (!connect_error)
                break;
            co_await h2t_pause(25ms);
        }
        EXPECT_FALSE(connect_error) << connect_error.message();
        H2T_CO_ASSERT(!connect_error);
        co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
        net::TlsConnection connection(std::move(stream), nullptr, net::TlsSide::Client);
        EXPECT_EQ(connection.alpn_protocol().value_or(std::string()), "h2"sv);
        auto client = co_await ClientConnection::handshake(net::AnyByteStream(std::move(connection)),
                                                           asio::make_strand(executor));
        EXPECT_TRUE(client) << (client ? "" : client.error().to_string());
        H2T_CO_ASSERT(client);

        const auto get = [&](std::string path) -> asio::awaitable<std::pair<std::uint16_t, std::string>> {
            RequestHead request{.method = "GET",
                                .scheme = "https",
                                .authority = "localhost",
                                .path = std::move(path),
                                .headers = {},
                                .end_stream = true};
            auto opened = co_await (*client)->open(std::move(request));
            EXPECT_TRUE(opened);
            if (!opened)
                co_return std::pair<std::uint16_t, std::string>{0, ""};
            auto head = co_await (*opened)->read_response();
            EXPECT_TRUE(head);
            auto body = co_await h2t_read_all(**opened);
            EXPECT_TRUE(body);
            co_return std::pair<std::uint16_t, std::string>{head ? head->status : 0, body ? body->text : ""};
        };
        const auto hello = co_await get("/hello.txt");
        EXPECT_EQ(hello.first, 200);
        EXPECT_EQ(hello.second, "hello from nginx"sv);
        const auto teapot = co_await get("/teapot");
        EXPECT_EQ(teapot.first, 418);
        EXPECT_EQ(teapot.second, "short"sv);

        // Several large downloads at once through our windows.
        int finished = 0;
        for (int i = 0; i < 4; ++i)
            asio::co_spawn(
                executor,
                [&]() -> asio::awaitable<void> {
                    const auto big = co_await get("/big.bin");
                    EXPECT_EQ(big.first, 200);
                    EXPECT_EQ(big.second.size(), 2u * 1024 * 1024);
                    bool pattern_ok = true;
                    for (std::size_t j = 0; j < big.second.size(); ++j)
                        pattern_ok = pattern_ok && static_cast<std::uint8_t>(big.second[j]) == j % 251;
                    EXPECT_TRUE(pattern_ok);
                    ++finished;
                },
                asio::detached);
        EXPECT_TRUE((co_await h2t_until([&] { return finished == 4; })));
        EXPECT_TRUE((*client)->usable());
        EXPECT_TRUE((co_await h2t_close_client(std::move(*client))));
    });
}

}  // namespace
}  // namespace kestrow::protocols::http2
