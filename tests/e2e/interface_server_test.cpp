#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio.hpp>
#include <boost/beast.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace kestrow::e2e {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The started program and the interface address it wrote: "http://127.0.0.1:<port>/?token=<hex>".
class InterfaceE2eTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto url = program_.wait_for_interface_url();
        ASSERT_TRUE(url) << program_.log();
        url_ = *url;
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_TRUE(url_.starts_with(prefix)) << url_;
        const auto slash = url_.find('/', prefix.size());
        port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(prefix.size(), slash - prefix.size())));
        const auto token_at = url_.find("?token=");
        ASSERT_NE(token_at, std::string::npos);
        token_ = url_.substr(token_at + 7);
        ASSERT_EQ(token_.size(), 64u);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

    http::response<http::string_body> send(http::request<http::string_body> request) {
        asio::io_context client;
        beast::tcp_stream stream(client);
        stream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
        request.prepare_payload();
        http::write(stream, request);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        http::read(stream, buffer, response);
        return response;
    }

    // The handshake's status, and the open socket in `socket` when it was 101.
    unsigned upgrade(asio::io_context& client, std::unique_ptr<websocket::stream<beast::tcp_stream>>& socket,
                     const std::string& host_header,
                     const std::vector<std::pair<std::string, std::string>>& headers) {
        socket = std::make_unique<websocket::stream<beast::tcp_stream>>(client);
        beast::get_lowest_layer(*socket).connect(tcp::endpoint(asio::ip::address_v4::loopback(), port_));
        socket->set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
            for (const auto& [name, value] : headers) {
                request.set(name, value);
            }
        }));
        websocket::response_type answer;
        beast::error_code error;
        socket->handshake(answer, host_header, "/bridge?label=main", error);
        return answer.result_int();
    }

    TempHome home_;
    Program program_{home_.path(), false};
    std::string url_;
    std::string token_;
    std::uint16_t port_{0};
};

TEST_F(InterfaceE2eTest, AddressFileIsPrivateAndPrintedOnce) {
    struct stat info {};
    ASSERT_EQ(::stat(program_.interface_url_file().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_TRUE(program_.wait_for_log("Kestrow interface: " + url_));
    const auto log = program_.log();
    EXPECT_EQ(log.find(token_), log.rfind(token_)) << "the token appears once, in the printed address";
    EXPECT_EQ(read_file(home_.path() / ".kestrow" / "logs" / "kestrow.log").find(token_), std::string::npos);
}

TEST_F(InterfaceE2eTest, PageIsServedWithTheTokenAndRefusedWithout) {
    http::request<http::string_body> page(http::verb::get, url_.substr(url_.find('/', 7)), 11);
    page.set(http::field::host, host());
    const auto served = send(page);
    EXPECT_EQ(served.result_int(), 200);
    EXPECT_NE(served.body().find("<title>Kestrow Desktop</title>"), std::string::npos);
    EXPECT_NE(served[http::field::set_cookie].find("kestrow_token=" + token_), std::string::npos);
    EXPECT_FALSE(served["Content-Security-Policy"].empty());

    EXPECT_EQ(served[http::field::cache_control], "no-store");

    http::request<http::string_body> by_cookie(http::verb::get, "/settings", 11);
    by_cookie.set(http::field::host, host());
    by_cookie.set(http::field::cookie, "kestrow_token=" + token_);
    EXPECT_EQ(send(by_cookie).result_int(), 200);

    // The build's hashed script is kept by the browser for good.
    const auto script_at = served.body().find("/assets/");
    ASSERT_NE(script_at, std::string::npos);
    const auto script = served.body().substr(script_at, served.body().find('"', script_at) - script_at);
    http::request<http::string_body> hashed(http::verb::get, script, 11);
    hashed.set(http::field::host, host());
    hashed.set(http::field::cookie, "kestrow_token=" + token_);
    const auto asset = send(hashed);
    EXPECT_EQ(asset.result_int(), 200) << script;
    EXPECT_EQ(asset[http::field::cache_control], "public, max-age=31536000, immutable") << script;

    struct Refusal {
        const char* name;
        bool token;
        std::string host;
        std::string origin;
    };
    const Refusal refusals[] = {{"no token", false, host(), ""},
                                {"foreign origin", true, host(), "http://evil.example"},
                                {"foreign host", true, "evil.example:" + std::to_string(port_), ""}};
    for (const auto& refusal : refusals) {
        for (const auto verb : {http::verb::get, http::verb::post}) {
            http::request<http::string_body> request(verb, verb == http::verb::get ? "/" : "/ipc/echo", 11);
            request.set(http::field::host, refusal.host);
            if (refusal.token) {
                request.set("X-Kestrow-Token", token_);
            }
            if (!refusal.origin.empty()) {
                request.set(http::field::origin, refusal.origin);
            }
            EXPECT_EQ(send(request).result_int(), 403) << refusal.name;
        }
        std::vector<std::pair<std::string, std::string>> headers;
        if (refusal.token) {
            headers.emplace_back("Cookie", "kestrow_token=" + token_);
        }
        if (!refusal.origin.empty()) {
            headers.emplace_back("Origin", refusal.origin);
        }
        asio::io_context client;
        std::unique_ptr<websocket::stream<beast::tcp_stream>> socket;
        EXPECT_EQ(upgrade(client, socket, refusal.host, headers), 403u) << refusal.name;
    }
}

TEST_F(InterfaceE2eTest, UnknownCommandOverHttpIsNotFound) {
    const std::string curl =
        "curl -s --noproxy '*' -w '\\n%{http_code}' -X POST -H 'X-Kestrow-Token: " + token_ +
        "' -H 'Content-Type: application/json' --data '{}' http://" + host() + "/ipc/Start_proxy";
    EXPECT_EQ(capture(curl), "\"Command Start_proxy not found\"\n404");
}

TEST_F(InterfaceE2eTest, CommandsAnswerThroughTheIpcHelper) {
    ASSERT_TRUE(program_.wait_for_log("Setup: end")) << program_.log();
    const auto running = ipc(program_, "get_proxy_running");
    EXPECT_EQ(running.status, 200);
    EXPECT_EQ(running.body, true);
    const auto bad = ipc(program_, "set_proxy_paused", {{"paused", "yes"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(bad.body.is_string()) << bad.body.dump();
}

TEST_F(InterfaceE2eTest, BridgeSocketCallRoundTrip) {
    asio::io_context client;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> socket;
    ASSERT_EQ(upgrade(client, socket, host(),
                      {{"Cookie", "kestrow_token=" + token_}, {"Origin", "http://" + host()}}),
              101u);
    const auto call = [&](const nlohmann::json& message) {
        socket->write(asio::buffer(message.dump()));
        beast::flat_buffer buffer;
        socket->read(buffer);
        return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
    };
    EXPECT_EQ(call({{"id", 1},
                    {"cmd", "plugin:store|set"},
                    {"args", {{"key", "behavior.skipExitConfirm"}, {"value", true}}}}),
              (nlohmann::json{{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(call({{"id", 2}, {"cmd", "plugin:store|get"}, {"args", {{"key", "behavior.skipExitConfirm"}}}}),
              (nlohmann::json{{"id", 2}, {"ok", true}}));
    EXPECT_EQ(call({{"id", 3}, {"cmd", "no_such_command"}, {"args", nlohmann::json::object()}}),
              (nlohmann::json{{"id", 3}, {"err", "Command no_such_command not found"}}));
    EXPECT_EQ(call({{"id", 4}, {"cmd", "plugin:store|save"}}), (nlohmann::json{{"id", 4}, {"ok", nullptr}}));
    const auto stored = nlohmann::json::parse(
        read_file(home_.path() / ".local" / "share" / "dev.kestrow.desktop" / "kestrow.dat"));
    EXPECT_EQ(stored, (nlohmann::json{{"behavior.skipExitConfirm", true}}));
}

TEST_F(InterfaceE2eTest, HeadlessBrowserOpensTheAddressAndConnectsItsWindow) {
    if (capture("command -v chromium").empty()) {
        GTEST_SKIP() << "chromium is not installed";
    }
    ASSERT_TRUE(program_.wait_for_log("Setup: end")) << program_.log();
    const auto profile = home_.path() / "chromium-profile";
    const auto dom =
        capture("chromium --headless --no-sandbox --disable-gpu --no-proxy-server --user-data-dir=" +
                profile.string() + " --virtual-time-budget=10000 --dump-dom '" + url_ + "' 2>/dev/null");
    EXPECT_NE(dom.find("<title>Kestrow Desktop</title>"), std::string::npos) << dom;
    if (dom.find("The full interface is not built into this program") != std::string::npos)
        GTEST_SKIP() << "this build serves the placeholder page (KESTROW_EMBED_WEB_DIST is off)";
    // The page's script ran under the served policy, its bridge socket was admitted by the cookie, and
    // the proxy's run state came back through it.
    EXPECT_NE(dom.find("data-testid=\"view-home\""), std::string::npos) << dom;
#if !defined(__SANITIZE_ADDRESS__)
    // The browser's virtual time does not wait for the bridge socket, and the sanitizer build answers
    // the page's first calls after about a second of real time, long after that time has run out.
    // The browser tests, which wait in real time, check the run state on that build.
    EXPECT_NE(dom.find("data-running=\"true\""), std::string::npos) << dom;
#endif
}

}  // namespace
}  // namespace kestrow::e2e
