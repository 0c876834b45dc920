#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <cstdint>
#include <limits>

#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>

#include "fake_router.hpp"
#include "interface/interface_server.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "kestrow/utils/log.hpp"
#include "used_up_descriptors.hpp"

#include <spdlog/sinks/ostream_sink.h>

namespace kestrow::host::interface {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

const std::string kServerToken(64, 'c');

// A running server on a free loopback port, served by two threads, with the fake router.
class InterfaceServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        services_->router = std::make_shared<testing::FakeCommandRouter>();
        services_->preferences = std::make_shared<PreferenceStore>(home_.path() / "kestrow.dat");
        InterfaceServerOptions options;
        options.attempts = 1;
        options.connection_limit = connection_limit_;
        options.head_limit = head_limit_;
        auto started = InterfaceServer::start(io_.get_executor(), options, AccessToken(kServerToken),
                                              embedded_assets(), services_);
        ASSERT_TRUE(started) << started.error();
        server_ = *started;
        for (int i = 0; i < 2; ++i) {
            threads_.emplace_back([this] { io_.run(); });
        }
    }

    void TearDown() override {
        server_->stop();
        work_.reset();
        io_.stop();
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server_->port()); }
    // The head of a call that passes the access check (a GET, which the echo command answers 405).
    std::string authorised_echo_head() const {
        return "GET /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\nX-Kestrow-Token: " + kServerToken +
               "\r\n\r\n";
    }
    std::string origin() const { return "http://" + host(); }

    tcp::socket connect(asio::io_context& client) const {
        tcp::socket socket(client);
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
        return socket;
    }

    // The answer on `socket`, when its first bytes come within `limit`. (A receive time limit on the
    // socket would not do: the blocking read waits on when the limit passes.)
    static std::optional<http::response<http::string_body>> read_answer(tcp::socket& socket,
                                                                        std::chrono::milliseconds limit) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
            return std::nullopt;
        }
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        beast::error_code error;
        http::read(socket, buffer, response, error);
        if (error) {
            return std::nullopt;
        }
        return response;
    }

    // Writes `head` as it stands (no body follows) and reads the answer, waiting at most `limit`.
    static std::optional<http::response<http::string_body>> answer_to_head(tcp::socket& socket,
                                                                           const std::string& head,
                                                                           std::chrono::milliseconds limit) {
        asio::write(socket, asio::buffer(head));
        return read_answer(socket, limit);
    }

    std::string ipc_head(std::string_view host_header, bool with_token, std::size_t content_length) const {
        std::string head = "POST /ipc/echo HTTP/1.1\r\nHost: " + std::string(host_header) + "\r\n";
        if (with_token) {
            head += "X-Kestrow-Token: " + kServerToken + "\r\n";
        }
        return head + "Content-Type: application/json\r\nContent-Length: " + std::to_string(content_length) +
               "\r\n\r\n";
    }

    // One request on a fresh connection.
    http::response<http::string_body> send(http::request<http::string_body> request) {
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        // Answers may be as large as the largest body the server takes (an echo at the limit).
        http::response_parser<http::string_body> parser;
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read(stream, buffer, parser);
        return parser.release();
    }

    http::request<http::string_body> request(http::verb verb, std::string target, bool with_token = true) {
        http::request<http::string_body> built(verb, target, 11);
        built.set(http::field::host, host());
        if (with_token) {
            built.set("X-Kestrow-Token", kServerToken);
        }
        return built;
    }

    // Opens a bridge socket; the handshake's answer status comes back in `status`.
    std::unique_ptr<websocket::stream<beast::tcp_stream>> open_socket(
        asio::io_context& client, const std::vector<std::pair<std::string, std::string>>& headers,
        std::string host_header, unsigned& status, std::string target = "/bridge?label=main") {
        auto socket = std::make_unique<websocket::stream<beast::tcp_stream>>(client);
        beast::get_lowest_layer(*socket).connect(
            tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
        socket->set_option(websocket::stream_base::decorator([headers](websocket::request_type& upgrade) {
            for (const auto& [name, value] : headers) {
                upgrade.set(name, value);
            }
        }));
        websocket::response_type answer;
        beast::error_code error;
        socket->handshake(answer, host_header, target, error);
        status = answer.result_int();
        return socket;
    }

    std::string read_text(websocket::stream<beast::tcp_stream>& socket) {
        beast::flat_buffer buffer;
        socket.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    // The next message of a socket whose frames hold one message or an array of them, in order.
    utils::Json next_message(websocket::stream<beast::tcp_stream>& socket, std::deque<utils::Json>& pending) {
        while (pending.empty()) {
            auto frame = utils::Json::parse(read_text(socket));
            if (frame.is_array()) {
                for (auto& message : frame)
                    pending.push_back(std::move(message));
            } else {
                pending.push_back(std::move(frame));
            }
        }
        auto message = std::move(pending.front());
        pending.pop_front();
        return message;
    }

    std::size_t connection_limit_ = InterfaceServerOptions{}.connection_limit;
    std::chrono::milliseconds head_limit_ = InterfaceServerOptions{}.head_limit;
    test_support::TempDir home_;
    asio::io_context io_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{io_.get_executor()};
    std::vector<std::thread> threads_;
    std::shared_ptr<BridgeServices> services_ = std::make_shared<BridgeServices>();
    std::shared_ptr<InterfaceServer> server_;
};

TEST_F(InterfaceServerTest, TokenInTheUrlServesThePageAndSetsTheCookie) {
    auto page = request(http::verb::get, "/?token=" + kServerToken, false);
    const auto response = send(page);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_NE(response.body().find("Kestrow Desktop"), std::string::npos);
    EXPECT_EQ(response[http::field::set_cookie],
              "kestrow_token=" + kServerToken + "; Path=/; HttpOnly; SameSite=Strict");
    EXPECT_NE(response["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);

    // Any script of the packed page (its file names carry content hashes).
    std::string script_key;
    for (const auto& file : embedded_assets().files) {
        if (file.key.ends_with(".js")) {
            script_key = std::string(file.key);
            break;
        }
    }
    ASSERT_FALSE(script_key.empty());
    auto with_cookie = request(http::verb::get, script_key, false);
    with_cookie.set(http::field::cookie, "kestrow_token=" + kServerToken);
    with_cookie.set(http::field::accept_encoding, "gzip, br");
    const auto script = send(with_cookie);
    EXPECT_EQ(script.result_int(), 200);
    EXPECT_EQ(script[http::field::content_encoding], "br");
    EXPECT_TRUE(script[http::field::set_cookie].empty());
}

TEST_F(InterfaceServerTest, PageFilesComeOnlyFromTheIconCaches) {
    const auto cache = home_.path() / "icons";
    std::filesystem::create_directories(cache);
    std::ofstream(cache / "site one.png", std::ios::binary) << "png bytes";
    std::ofstream(home_.path() / "other.png", std::ios::binary) << "other";
    services_->page_file_roots = {cache};

    const auto icon = send(request(http::verb::get, "/asset?path=" + (cache / "site%20one.png").string()));
    EXPECT_EQ(icon.result_int(), 200);
    EXPECT_EQ(icon.body(), "png bytes");
    EXPECT_EQ(icon[http::field::content_type], "image/png");
    EXPECT_NE(icon["Content-Security-Policy"].find("sandbox"), std::string::npos);

    EXPECT_EQ(
        send(request(http::verb::get, "/asset?path=" + (home_.path() / "other.png").string())).result_int(),
        403);
    EXPECT_EQ(send(request(http::verb::get, "/asset?path=" + (cache / "none.png").string())).result_int(),
              404);
    EXPECT_EQ(send(request(http::verb::get, "/asset?path=" + (cache / "site%20one.png").string(), false))
                  .result_int(),
              403);
}

struct ForbiddenCase {
    const char* name;
    bool token;
    const char* host;    // empty: the server's own
    const char* origin;  // empty: none
};

class InterfaceForbiddenTest : public InterfaceServerTest,
                               public ::testing::WithParamInterface<ForbiddenCase> {};

TEST_P(InterfaceForbiddenTest, HttpAndUpgradeGet403AndNothingRuns) {
    const auto& param = GetParam();
    const std::string host_header = param.host[0] == '\0' ? host() : std::string(param.host);
    for (const auto verb : {http::verb::get, http::verb::post}) {
        http::request<http::string_body> built(verb, verb == http::verb::get ? "/" : "/ipc/echo", 11);
        built.set(http::field::host, host_header);
        if (param.token) {
            built.set("X-Kestrow-Token", kServerToken);
        }
        if (param.origin[0] != '\0') {
            built.set(http::field::origin, param.origin);
        }
        built.body() = "{}";
        const auto response = send(built);
        EXPECT_EQ(response.result_int(), 403) << http::to_string(verb);
        EXPECT_EQ(response.body(), "Forbidden");
    }
    std::vector<std::pair<std::string, std::string>> headers;
    if (param.token) {
        headers.emplace_back("X-Kestrow-Token", kServerToken);
    }
    if (param.origin[0] != '\0') {
        headers.emplace_back("Origin", param.origin);
    }
    asio::io_context client;
    unsigned status = 0;
    open_socket(client, headers, host_header, status);
    EXPECT_EQ(status, 403u);
}

INSTANTIATE_TEST_SUITE_P(Requests, InterfaceForbiddenTest,
                         ::testing::Values(ForbiddenCase{"no_token", false, "", ""},
                                           ForbiddenCase{"foreign_origin", true, "", "http://evil.example"},
                                           ForbiddenCase{"foreign_host", true, "evil.example", ""}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

struct IpcCase {
    const char* name;
    const char* command;
    const char* body;
    unsigned status;
    const char* answer;
};

class InterfaceIpcTest : public InterfaceServerTest, public ::testing::WithParamInterface<IpcCase> {};

TEST_P(InterfaceIpcTest, AnswersWithStatusAndJson) {
    auto call = request(http::verb::post, std::string("/ipc/") + GetParam().command);
    call.set(http::field::content_type, "application/json");
    call.body() = GetParam().body;
    const auto response = send(call);
    EXPECT_EQ(response.result_int(), GetParam().status);
    EXPECT_EQ(response[http::field::content_type], "application/json");
    EXPECT_EQ(response.body(), utils::dump_compact(utils::Json::parse(GetParam().answer)));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterfaceIpcTest,
    ::testing::Values(IpcCase{"inline", "echo", R"({"a":1})", 200, R"({"a":1})"},
                      IpcCase{"task", "echo_later", R"([1,2])", 200, R"([1,2])"},
                      IpcCase{"text_answer", "echo_text", R"({"a":"\u00e9\"","b":[1,null]})", 200,
                              R"({"a":"\u00e9\"","b":[1,null]})"},
                      IpcCase{"empty_body", "echo", "", 200, R"({})"},
                      IpcCase{"byte_answer", "bytes", R"({"count":3})", 200, R"([0,1,2])"},
                      IpcCase{"error", "fail", "{}", 400, R"("it failed")"},
                      IpcCase{"unknown", "Start_proxy", "{}", 404, R"("Command Start_proxy not found")"},
                      IpcCase{"bad_json", "echo", "{", 400, R"("Invalid JSON body for command echo")"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(InterfaceServerTest, AByteAnswerComesAsItsBytesToACallerThatAsksForThem) {
    auto call = request(http::verb::post, "/ipc/bytes");
    call.set(http::field::content_type, "application/json");
    call.set(http::field::accept, "application/octet-stream");
    call.body() = R"({"count":300})";
    const auto response = send(call);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "application/octet-stream");
    ASSERT_EQ(response.body().size(), 300U);
    EXPECT_EQ(static_cast<unsigned char>(response.body()[255]), 255U);
    EXPECT_EQ(static_cast<unsigned char>(response.body()[256]), 0U);
}

TEST_F(InterfaceServerTest, IpcNeedsPost) {
    const auto response = send(request(http::verb::get, "/ipc/echo"));
    EXPECT_EQ(response.result_int(), 405);
}

TEST_F(InterfaceServerTest, BridgeSocketCallsStreamsAndRelaysEvents) {
    asio::io_context client;
    unsigned status = 0;
    const std::vector<std::pair<std::string, std::string>> browser = {
        {"Cookie", "kestrow_token=" + kServerToken}, {"Origin", origin()}};
    auto main = open_socket(client, browser, host(), status);
    ASSERT_EQ(status, 101u);
    auto settings = open_socket(client, browser, host(), status, "/bridge?label=settings");
    ASSERT_EQ(status, 101u);

    std::deque<utils::Json> main_pending;
    main->write(asio::buffer(std::string(R"({"id":1,"cmd":"echo_later","args":{"x":"y"}})")));
    EXPECT_EQ(next_message(*main, main_pending), utils::Json::parse(R"({"id":1,"ok":{"x":"y"}})"));

    main->write(asio::buffer(
        std::string(R"({"id":2,"cmd":"subscribe","args":{"onEvent":"__CHANNEL__:4","count":3}})")));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(next_message(*main, main_pending), (utils::Json{{"chan", 4}, {"value", i}}));
    }
    EXPECT_EQ(next_message(*main, main_pending), utils::Json::parse(R"({"id":2,"ok":null})"));

    settings->write(asio::buffer(std::string(
        R"({"id":1,"cmd":"plugin:event|emit","args":{"event":"preferences:updated","payload":{"label":"settings"}}})")));
    EXPECT_EQ(next_message(*main, main_pending),
              utils::Json::parse(R"({"event":"preferences:updated","payload":{"label":"settings"}})"));

    services_->hub->emit("app-exit-requested", utils::Json());
    EXPECT_EQ(next_message(*main, main_pending),
              utils::Json::parse(R"({"event":"app-exit-requested","payload":null})"));
}

TEST_F(InterfaceServerTest, ARequestForTheMainWindowWaitsForTheMainWindowThatListens) {
    const auto hub = services_->hub;
    const auto quit = utils::Json();
    const auto tool = utils::Json{{"id", "open-tool-window"}, {"toolId", "qr-code"}};
    // Nobody to ask: kept (an equal request once).
    EXPECT_FALSE(hub->ask("main", "app-exit-requested", quit));
    EXPECT_FALSE(hub->ask("main", "app-exit-requested", quit));
    EXPECT_FALSE(hub->ask("main", "app-action", tool));
    EXPECT_EQ(hub->kept_count(), 2u);

    asio::io_context client;
    unsigned status = 0;
    const std::vector<std::pair<std::string, std::string>> browser = {
        {"Cookie", "kestrow_token=" + kServerToken}, {"Origin", origin()}};
    // Another window listening for the same event takes nothing of the main window's.
    auto settings = open_socket(client, browser, host(), status, "/bridge?label=settings");
    ASSERT_EQ(status, 101u);
    std::deque<utils::Json> settings_pending;
    settings->write(asio::buffer(
        std::string(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"app-exit-requested"}})")));
    EXPECT_EQ(next_message(*settings, settings_pending), utils::Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(hub->kept_count(), 2u);

    // The main window that opens gets each request once it listens for it.
    auto main = open_socket(client, browser, host(), status);
    ASSERT_EQ(status, 101u);
    std::deque<utils::Json> main_pending;
    main->write(asio::buffer(
        std::string(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":"app-exit-requested"}})")));
    EXPECT_EQ(next_message(*main, main_pending),
              utils::Json::parse(R"({"event":"app-exit-requested","payload":null})"));
    EXPECT_EQ(next_message(*main, main_pending), utils::Json::parse(R"({"id":1,"ok":null})"));
    EXPECT_EQ(hub->kept_count(), 1u);
    main->write(
        asio::buffer(std::string(R"({"id":2,"cmd":"plugin:event|listen","args":{"event":"app-action"}})")));
    EXPECT_EQ(next_message(*main, main_pending), (utils::Json{{"event", "app-action"}, {"payload", tool}}));
    EXPECT_EQ(next_message(*main, main_pending), utils::Json::parse(R"({"id":2,"ok":null})"));
    EXPECT_EQ(hub->kept_count(), 0u);

    // Now it is asked directly, and nothing more is kept.
    EXPECT_TRUE(hub->ask("main", "app-exit-requested", quit));
    EXPECT_EQ(next_message(*main, main_pending),
              utils::Json::parse(R"({"event":"app-exit-requested","payload":null})"));
    EXPECT_EQ(hub->kept_count(), 0u);
    // A window that stops listening is no longer counted.
    main->write(
        asio::buffer(std::string(R"({"id":3,"cmd":"plugin:event|unlisten","args":{"event":"app-action"}})")));
    EXPECT_EQ(next_message(*main, main_pending), utils::Json::parse(R"({"id":3,"ok":null})"));
    EXPECT_FALSE(hub->listens("main", "app-action"));
    EXPECT_TRUE(hub->listens("main", "app-exit-requested"));
}

TEST_F(InterfaceServerTest, APageThatReportsItsReadsGetsWhatItKeepsUpWithAndThenAGapMarker) {
    asio::io_context client;
    unsigned status = 0;
    const std::vector<std::pair<std::string, std::string>> browser = {
        {"Cookie", "kestrow_token=" + kServerToken}, {"Origin", origin()}};
    auto main = open_socket(client, browser, host(), status, "/bridge?label=main&reads=1");
    ASSERT_EQ(status, 101u);

    // 100 values of about 10 KiB, far more than the half MiB a page may have waiting unhandled.
    main->write(asio::buffer(std::string(
        R"({"id":1,"cmd":"stream","args":{"onEvent":"__CHANNEL__:4","count":100,"bytes":10000}})")));
    std::uint64_t frames = 0;
    int values = 0;
    for (;;) {
        auto frame = utils::Json::parse(read_text(*main));
        ++frames;
        const auto messages = frame.is_array() ? frame : utils::Json::array({frame});
        bool answered = false;
        for (const auto& message : messages) {
            ASSERT_FALSE(message.contains("gap")) << "no gap marker while the page is behind";
            values += message.contains("value") ? 1 : 0;
            answered = answered || message.value("id", 0) == 1;
        }
        if (answered) {
            break;
        }
    }
    EXPECT_GT(values, 20);
    EXPECT_LT(values, 100);

    main->write(asio::buffer(R"({"read":)" + std::to_string(frames) + "}"));
    std::deque<utils::Json> pending;
    EXPECT_EQ(next_message(*main, pending), (utils::Json{{"chan", 4}, {"gap", 100 - values}}));
    main->write(
        asio::buffer(std::string(R"({"id":2,"cmd":"stream","args":{"onEvent":"__CHANNEL__:4","count":1}})")));
    EXPECT_EQ(next_message(*main, pending), (utils::Json{{"chan", 4}, {"value", "0"}}));
    EXPECT_EQ(next_message(*main, pending), utils::Json::parse(R"({"id":2,"ok":null})"));
}

TEST_F(InterfaceServerTest, UnknownWindowLabelIsRefused) {
    asio::io_context client;
    unsigned status = 0;
    open_socket(client, {{"X-Kestrow-Token", kServerToken}}, host(), status, "/bridge?label=stranger");
    EXPECT_EQ(status, 400u);
}

// A refused client cannot make the server take in a body: the answer comes on the head alone.
TEST_F(InterfaceServerTest, RefusedRequestIsAnsweredBeforeItsBodyIsRead) {
    asio::io_context client;
    for (const bool foreign_host : {true, false}) {
        auto socket = connect(client);
        const auto head = ipc_head(foreign_host ? "kestrow.example:80" : host(), foreign_host,
                                   std::size_t{60} * 1024 * 1024);
        const auto response = answer_to_head(socket, head, std::chrono::seconds(10));
        ASSERT_TRUE(response) << (foreign_host ? "foreign host" : "no token");
        EXPECT_EQ(response->result_int(), 403);
    }
}

TEST_F(InterfaceServerTest, IpcBodyOverTheLimitGets413) {
    asio::io_context client;
    auto socket = connect(client);
    const auto response =
        answer_to_head(socket, ipc_head(host(), true, kIpcBodyLimit + 1), std::chrono::seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 413);
    EXPECT_EQ(response->body(), "\"Request body exceeds " + std::to_string(kIpcBodyLimit) + " bytes\"");

    const std::string at_limit = "\"" + std::string(kIpcBodyLimit - 2, 'x') + "\"";
    auto call = request(http::verb::post, "/ipc/echo");
    call.body() = at_limit;
    const auto echoed = send(call);
    EXPECT_EQ(echoed.result_int(), 200);
    EXPECT_EQ(echoed.body().size(), at_limit.size());
}

class LimitedInterfaceServerTest : public InterfaceServerTest {
  protected:
    LimitedInterfaceServerTest() { connection_limit_ = 2; }
};

// Connections that passed the access check hold at most the limit; the next client waits until one
// ends.
TEST_F(LimitedInterfaceServerTest, ClientBeyondTheLimitIsServedWhenAConnectionEnds) {
    asio::io_context client;
    const std::string head = authorised_echo_head();
    std::vector<tcp::socket> kept;
    for (int i = 0; i < 2; ++i) {
        kept.push_back(connect(client));
        const auto answer = answer_to_head(kept.back(), head, std::chrono::seconds(10));
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->result_int(), 405);
    }
    auto waiting = connect(client);
    EXPECT_FALSE(answer_to_head(waiting, head, std::chrono::seconds(1)));

    kept.front().close();
    const auto response = read_answer(waiting, std::chrono::seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 405);
}

// A crowd of clients that never send a head cannot keep out a client with the token: the oldest of
// them gives way to each newcomer, and each is closed once the head limit has passed.
class CrowdedInterfaceServerTest : public InterfaceServerTest {
  protected:
    CrowdedInterfaceServerTest() {
        connection_limit_ = 4;
        head_limit_ = std::chrono::milliseconds(1000);
    }

    // Whether the server closed `socket` (end of stream) within `limit`.
    static bool closed_within(tcp::socket& socket, std::chrono::milliseconds limit) {
        pollfd ready{socket.native_handle(), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
            return false;
        }
        char byte = 0;
        return ::recv(socket.native_handle(), &byte, 1, MSG_DONTWAIT) == 0 ||
               (ready.revents & (POLLHUP | POLLERR)) != 0;
    }
};

TEST_F(CrowdedInterfaceServerTest, IdleClientsBeyondTheLimitDoNotKeepOutAnAuthorisedCall) {
    asio::io_context client;
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < 4 * connection_limit_; ++i) {
        idle.push_back(connect(client));
    }
    auto caller = connect(client);
    const std::string head = authorised_echo_head();
    // Well within the head limit: the caller did not wait for the idle ones to time out.
    const auto response = answer_to_head(caller, head, std::chrono::milliseconds(500));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 405);
}

TEST_F(CrowdedInterfaceServerTest, AClientThatSendsNoHeadIsClosedAfterTheHeadLimit) {
    asio::io_context client;
    auto silent = connect(client);
    EXPECT_FALSE(closed_within(silent, std::chrono::milliseconds(200)));
    EXPECT_TRUE(closed_within(silent, std::chrono::seconds(5)));

    // A head that fails the check does not make the connection one that was let in.
    auto refused = connect(client);
    const std::string no_token = "GET /ipc/echo HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
    const auto answer = answer_to_head(refused, no_token, std::chrono::seconds(5));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->result_int(), 403);
}

// A client let in keeps its connection between requests for longer than the head limit.
TEST_F(CrowdedInterfaceServerTest, AnAuthorisedConnectionOutlivesTheHeadLimit) {
    asio::io_context client;
    auto caller = connect(client);
    const std::string head = authorised_echo_head();
    ASSERT_TRUE(answer_to_head(caller, head, std::chrono::seconds(5)));
    // Crowds that come later do not push it out either.
    std::vector<tcp::socket> idle;
    for (std::size_t i = 0; i < 4 * connection_limit_; ++i) {
        idle.push_back(connect(client));
    }
    EXPECT_FALSE(closed_within(caller, 3 * head_limit_));
    const auto again = answer_to_head(caller, head, std::chrono::seconds(5));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->result_int(), 405);
}

// While accepting fails for want of descriptors, the server waits between tries instead of spinning,
// and serves again once descriptors are back.
TEST_F(InterfaceServerTest, AcceptingPausesWhileDescriptorsAreOut) {
    auto lines = std::make_shared<std::ostringstream>();
    auto capture =
        std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(*lines));
    utils::set_logger(capture);

    asio::io_context client;
    tcp::socket socket(client);
    socket.open(tcp::v4());
    {
        testing::UsedUpDescriptors used_up;
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server_->port()));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        capture->flush();
    }
    utils::set_logger(nullptr);
    const std::string text = lines->str();
    std::size_t failures = 0;
    for (auto at = text.find("accepting a connection failed"); at != std::string::npos;
         at = text.find("accepting a connection failed", at + 1)) {
        ++failures;
    }
    EXPECT_GE(failures, 1u) << text.substr(0, 2000);
    EXPECT_LE(failures, 30u);

    const std::string head = authorised_echo_head();
    const auto response = answer_to_head(socket, head, std::chrono::seconds(10));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result_int(), 405);
}

}  // namespace
}  // namespace kestrow::host::interface
