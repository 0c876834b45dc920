// Faults once seen on the intercepted HTTP/2 road with real clients: rule time limits on streamed
// answers and on the upstream connect, an origin's final answer before it read an upload, streams the
// client cancels amid their downloads, and WebSocket handshakes that HTTP/2 interception does not
// carry (a browser opens its sockets over HTTP/1.1 instead, since the connection never offers them).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"
#include "h2_proxy_client.hpp"
#include "headless_chromium.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

constexpr std::uint32_t kH2NoError = 0x0;
constexpr std::uint32_t kH2Cancel = 0x8;

struct H2FaultOrigin {
    std::string name;
    bool http2;
    // The protocol recorded for a stream that reached this kind of origin.
    std::string protocol;

    std::string base(const H2NginxOrigin& origin) const {
        return http2 ? origin.h2_base() : origin.h1_base();
    }
    std::string authority(const H2NginxOrigin& origin) const { return base(origin).substr(8); }
};

void PrintTo(const H2FaultOrigin& kind, std::ostream* out) {
    *out << kind.name;
}

const auto h2_fault_origins =
    testing::Values(H2FaultOrigin{"Http2Origin", true, "HTTP/2"},
                    H2FaultOrigin{"Http11Origin", false, "HTTP/2->HTTP/1.1 (converted)"});
const auto h2_fault_origin_name = [](const auto& case_info) { return case_info.param.name; };

Json h2_fault_map_remote(const std::string& target, int timeout_ms) {
    return Json::array({{{"type", "forward"},
                         {"subType", "service"},
                         {"target", target},
                         {"followRedirects", false},
                         {"timeoutMs", timeout_ms}}});
}

std::string h2_completed_rows(const H2Setup& setup, const std::string& columns, const std::string& url) {
    return wait_for_rows(
        setup.program.database(),
        "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
}

class Http2RoadFaults : public testing::TestWithParam<H2FaultOrigin> {};

// ----- a rule's time limit ------------------------------------------------------------------------

// Without redirect following the answer is streamed; its head must still come within the limit.
TEST_P(Http2RoadFaults, TimeLimitBoundsTheWaitForAStreamedAnswer) {
    const auto& kind = GetParam();
    H2Setup setup([&kind](const H2NginxOrigin& origin) {
        return Json::array(
            {rule("limit", "localhost", "/hang", h2_fault_map_remote(kind.base(origin) + "/hang", 1000))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = kind.base(setup.origin) + "/hang";
    // The answer says so long before curl would give up waiting (exit code 28).
    const auto out = setup.curl_h2("--max-time 15 -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_EQ(out, "Connection timeout\n[504]::exit=0") << setup.program.log();
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error, error_msg", url),
              kind.protocol + "|504|1|Connection timeout\n")
        << setup.program.log();
}

// A listener whose queue of connections is full: a further connect to it neither succeeds nor fails.
class StuckListener {
  public:
    StuckListener() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        ::listen(listener_, 0);
        // One connection fills the queue; it is never accepted.
        filler_ = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    ~StuckListener() {
        ::close(filler_);
        ::close(listener_);
    }
    StuckListener(const StuckListener&) = delete;
    StuckListener& operator=(const StuckListener&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    int listener_ = -1;
    int filler_ = -1;
    std::uint16_t port_ = 0;
};

TEST(Http2RoadTimeLimit, BoundsTheUpstreamConnect) {
    const StuckListener stuck;
    H2Setup setup([&stuck](const H2NginxOrigin&) {
        return Json::array({rule(
            "limit", "localhost", "/stuck",
            h2_fault_map_remote("https://localhost:" + std::to_string(stuck.port()) + "/stuck", 1000))});
    });
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const std::string url = setup.origin.h2_base() + "/stuck";
    // The connect's own limit (30 s) would outlast curl, which would give up (exit code 28).
    const auto out = setup.curl_h2("--max-time 15 -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_EQ(out, "Connection timeout\n[504]::exit=0") << setup.program.log();
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error, error_msg", url),
              "HTTP/2|504|1|Connection timeout\n")
        << setup.program.log();
}

// ----- a final answer before the upload was read --------------------------------------------------

struct EarlyAnswerCase {
    std::string name;
    std::string path;
    std::size_t upload_bytes;
    int status;
    std::string body_part;
};

void PrintTo(const EarlyAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2EarlyAnswers : public testing::TestWithParam<EarlyAnswerCase> {};

TEST_P(Http2EarlyAnswers, ReachTheClient) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    const auto upload = setup.home.path() / "upload.bin";
    std::ofstream(upload, std::ios::binary) << std::string(param.upload_bytes, 'u');
    const std::string url = setup.origin.h2_base() + param.path;
    const auto out = setup.curl_h2("-i --data-binary @'" + upload.string() + "' -w '[%{http_code}]' " + url +
                                   "; printf '::exit=%d' $?");
    EXPECT_NE(out.find("HTTP/2 " + std::to_string(param.status)), std::string::npos)
        << out << setup.program.log();
    EXPECT_NE(out.find(param.body_part), std::string::npos) << out;
    EXPECT_NE(out.find("[" + std::to_string(param.status) + "]::exit=0"), std::string::npos) << out;
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code, error", url),
              "HTTP/2|" + std::to_string(param.status) + "|0\n")
        << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Uploads, Http2EarlyAnswers,
    testing::Values(EarlyAnswerCase{"Refused1MB", "/upload/refused", 1U << 20, 405, "uploads refused"},
                    EarlyAnswerCase{"Refused40MB", "/upload/refused", 40U << 20, 405, "uploads refused"},
                    EarlyAnswerCase{"TooLarge1MB", "/upload/limited", 1U << 20, 413, "413"},
                    EarlyAnswerCase{"TooLarge40MB", "/upload/limited", 40U << 20, 413, "413"}),
    [](const testing::TestParamInfo<EarlyAnswerCase>& case_info) { return case_info.param.name; });

// The answer comes whole, then the rest of the upload is declined without blaming anyone.
TEST(Http2EarlyAnswer, EndsTheUploadWithNoError) {
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    H2ProxyClient client(setup.program, setup.origin.h2_base().substr(8));
    constexpr std::size_t upload = 40U << 20;
    const auto id = client.open({.method = "POST",
                                 .path = "/upload/limited",
                                 .headers = {{"content-length", std::to_string(upload)}},
                                 .upload_bytes = upload});
    ASSERT_TRUE(client.run_until([&] { return client.stream(id).closed; })) << setup.program.log();
    const auto& stream = client.stream(id);
    EXPECT_EQ(stream.status, 413) << setup.program.log();
    EXPECT_TRUE(stream.end_stream_received);
    EXPECT_EQ(stream.reset_code, kH2NoError);
    EXPECT_LT(stream.uploaded_bytes, upload) << "the upload goes on after the answer";
    EXPECT_FALSE(client.goaway_code()) << *client.goaway_code();
}

// ----- streams the client cancels ----------------------------------------------------------------

TEST_P(Http2RoadFaults, CancelledDownloadsEndOnlyTheirStreams) {
    const auto& kind = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    setup.origin.add_file("large.bin", 16U << 20);
    H2ProxyClient client(setup.program, kind.authority(setup.origin));
    constexpr int downloads = 50;
    std::vector<std::int32_t> ids;
    for (int i = 0; i < downloads; ++i)
        ids.push_back(client.open({.path = "/large.bin?n=" + std::to_string(i)}));
    const auto cancelled = [&client](std::int32_t id) {
        const auto& stream = client.stream(id);
        return stream.closed || stream.data_frames >= 3;
    };
    std::vector<bool> reset(ids.size(), false);
    const bool all_started = client.run_until([&] {
        bool all = true;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!reset[i] && cancelled(ids[i])) {
                client.reset(ids[i], kH2Cancel);
                reset[i] = true;
            }
            all = all && reset[i];
        }
        return all;
    });
    ASSERT_TRUE(all_started) << setup.program.log();
    client.run_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(client.goaway_code()) << "GOAWAY " << *client.goaway_code() << setup.program.log();
    ASSERT_FALSE(client.ended()) << setup.program.log();

    // The connection serves the client's next request.
    const auto next = client.open({.path = "/hello"});
    ASSERT_TRUE(client.run_until([&] { return client.stream(next).closed; })) << setup.program.log();
    EXPECT_EQ(client.stream(next).status, 200) << setup.program.log();
    EXPECT_EQ(client.stream(next).body, "hello from nginx");

    const auto rows = wait_for_rows(setup.program.database(),
                                    "SELECT count(*), min(status_code), max(error), min(response_cancelled) "
                                    "FROM sessions WHERE state = 'completed' AND url LIKE '" +
                                        kind.base(setup.origin) +
                                        "/large.bin%' HAVING count(*) = " + std::to_string(downloads));
    EXPECT_EQ(rows, std::to_string(downloads) + "|499|0|1\n") << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(Origins, Http2RoadFaults, h2_fault_origins, h2_fault_origin_name);

// ----- WebSocket handshakes ----------------------------------------------------------------------

struct WebSocketCase {
    std::string name;
    H2ClientRequest request;
    // The request is malformed where extended CONNECT was never offered: HTTP/2 refuses the stream
    // (RST_STREAM with PROTOCOL_ERROR) before any answer; otherwise the proxy answers 501.
    bool malformed = false;
};

void PrintTo(const WebSocketCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2WebSocket : public testing::TestWithParam<WebSocketCase> {};

TEST_P(Http2WebSocket, IsRefusedWithoutContactingTheOrigin) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    H2ProxyClient client(setup.program, setup.origin.h2_base().substr(8));
    // Extended CONNECT is not offered: a browser opens its sockets over HTTP/1.1 instead.
    EXPECT_FALSE(client.connect_protocol_enabled());
    const auto id = client.open(param.request);
    ASSERT_TRUE(client.run_until([&] { return client.stream(id).closed; })) << setup.program.log();
    const auto& stream = client.stream(id);
    EXPECT_TRUE(setup.origin.carriers("/chat").first.empty()) << "the origin was contacted";
    EXPECT_FALSE(client.goaway_code());
    if (param.malformed) {
        EXPECT_EQ(stream.status, 0);
        EXPECT_EQ(stream.reset_code, std::optional<std::uint32_t>(0x1)) << setup.program.log();
        // The connection goes on serving the client.
        const auto next = client.open({.path = "/hello"});
        ASSERT_TRUE(client.run_until([&] { return client.stream(next).closed; })) << setup.program.log();
        EXPECT_EQ(client.stream(next).status, 200) << setup.program.log();
        return;
    }
    EXPECT_EQ(stream.status, 501) << stream.reset_code.value_or(99) << setup.program.log();
    EXPECT_EQ(stream.header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(stream.header("content-length"), "45");
    EXPECT_EQ(stream.body, "HTTP/2 WebSocket upgrade is not supported yet");
    const std::string url = setup.origin.h2_base() + "/chat";
    EXPECT_EQ(h2_completed_rows(setup, "method, protocol, status_code, error", url),
              param.request.method + "|HTTP/2|501|0\n")
        << setup.program.log();
    EXPECT_TRUE(setup.program.wait_for_log("[规则转发][websocket_upgrade_unsupported]", 10s))
        << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Handshakes, Http2WebSocket,
    testing::Values(WebSocketCase{"ExtendedConnect",
                                  {.method = "CONNECT",
                                   .path = "/chat",
                                   .protocol = "websocket",
                                   .headers = {{"sec-websocket-version", "13"}}},
                                  true},
                    WebSocketCase{"GetWithWebSocketFields",
                                  {.method = "GET",
                                   .path = "/chat",
                                   .headers = {{"sec-websocket-version", "13"},
                                               {"sec-websocket-key", "dGhlIHNhbXBsZSBub25jZQ=="}}}}),
    [](const testing::TestParamInfo<WebSocketCase>& case_info) { return case_info.param.name; });

// An HTTPS origin for "localhost" serving a page that opens a WebSocket to its own origin: the page
// (/page), an echo socket (/socket), where the page reports what it saw (/result?...), and a resource
// held until that report came (/hold), so the page's load ends only after its socket closed.
class SameOriginSocketSite {
  public:
    explicit SameOriginSocketSite(const CertificateFiles& certificate)
        : server_([](boost::asio::ip::tcp::socket) {},
                  [this](boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream) { serve(stream); },
                  certificate) {}

    std::uint16_t port() const { return server_.port(); }
    std::string page_url() const { return "https://localhost:" + std::to_string(port()) + "/page"; }
    std::optional<std::string> result() const {
        const std::lock_guard lock(mutex_);
        return result_;
    }

  private:
    using TlsSocket = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    static constexpr std::string_view page_ = R"HTML(<!doctype html>
<html><body><pre id="result">pending</pre><script>
const seen = [];
const socket = new WebSocket("wss://" + location.host + "/socket");
socket.onopen = () => socket.send("hello over wss");
socket.onmessage = (event) => { seen.push("echo=" + event.data); socket.close(1000, "done"); };
socket.onerror = () => seen.push("error");
socket.onclose = (event) => {
  seen.push("close=" + event.code);
  document.getElementById("result").textContent = seen.join(" ");
  fetch("/result?" + encodeURIComponent(seen.join(" ")));
};
</script><img src="/hold"></body></html>
)HTML";

    void serve(TlsSocket& stream) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            boost::system::error_code error;
            http::request<http::string_body> request;
            http::read(stream, buffer, request, error);
            if (error)
                return;
            const std::string target(request.target());
            if (boost::beast::websocket::is_upgrade(request)) {
                echo(stream, request);
                return;
            }
            http::response<http::string_body> answer{http::status::ok, 11};
            answer.set(http::field::content_type, "text/plain");
            if (target == "/page") {
                answer.set(http::field::content_type, "text/html; charset=utf-8");
                answer.body() = std::string(page_);
            } else if (target == "/hold") {
                std::unique_lock lock(mutex_);
                reported_.wait_for(lock, 60s, [this] { return result_.has_value(); });
                answer.body() = "released";
            } else if (target.starts_with("/result?")) {
                {
                    const std::lock_guard lock(mutex_);
                    result_ = target.substr(8);
                }
                reported_.notify_all();
                answer.result(http::status::no_content);
            } else {
                answer.result(http::status::not_found);
            }
            answer.prepare_payload();
            http::write(stream, answer, error);
            if (error)
                return;
        }
    }

    static void echo(TlsSocket& stream,
                     const boost::beast::http::request<boost::beast::http::string_body>& upgrade) {
        boost::beast::websocket::stream<TlsSocket&> socket(stream);
        boost::system::error_code error;
        socket.accept(upgrade, error);
        while (!error) {
            boost::beast::flat_buffer message;
            socket.read(message, error);
            if (error)
                return;
            socket.text(socket.got_text());
            socket.write(message.data(), error);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable reported_;
    std::optional<std::string> result_;
    // Last: destroyed first, so no connection thread outlives the members above.
    LoopbackServer server_;
};

// A page's same-origin wss:// socket in headless Chromium: its page comes over the intercepted
// HTTP/2 connection, its socket over HTTP/1.1, echoed, closed normally and recorded.
TEST(Http2WebSocketBrowser, SameOriginSocketOfAnHttp2PageWorks) {
    if (capture("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed";
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    SameOriginSocketSite site(setup.origin.certificate());
    const auto profile = setup.home.path() / "browser-profile";
    const auto dom = chromium_dom_through_proxy(setup.program, profile, site.page_url());
    EXPECT_NE(dom.find("echo=hello over wss close=1000"), std::string::npos) << dom << setup.program.log();
    const std::string base = "https://localhost:" + std::to_string(site.port());
    EXPECT_EQ(h2_completed_rows(setup, "protocol, status_code", base + "/page"),
              "HTTP/2->HTTP/1.1 (converted)|200\n")
        << setup.program.log();
    EXPECT_EQ(h2_completed_rows(setup, "status_code, error", base + "/socket"), "101|0\n")
        << query(setup.program.database(), "SELECT protocol, method, url, status_code, error FROM sessions");
}

}  // namespace
