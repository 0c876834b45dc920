// Faults once seen on the intercepted HTTPS/1.1 roads (CONNECT, SOCKS5 and TLS straight to the proxy
// port) with real clients: rule time limits, the rules' answer to a failed upstream, clients that
// leave a stalled origin, answers delimited by the origin's close, and the stored texts.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;
namespace ssl = asio::ssl;
using asio::ip::tcp;

enum class TlsRoad { Connect, Socks5, DirectTls };

struct TlsRoadCase {
    std::string name;
    TlsRoad road;
};

void PrintTo(const TlsRoadCase& c, std::ostream* out) {
    *out << c.name;
}

const auto tls_road_cases =
    testing::Values(TlsRoadCase{"connect", TlsRoad::Connect}, TlsRoadCase{"socks5", TlsRoad::Socks5},
                    TlsRoadCase{"direct_tls", TlsRoad::DirectTls});
const auto tls_road_name = [](const auto& case_info) { return case_info.param.name; };

// The name every client asks for; the rules send its requests where the test wants them.
constexpr std::string_view kRoadHost = "tls-road.test";

std::string road_url(std::string_view path) {
    return "https://" + std::string(kRoadHost) + std::string(path);
}

Json road_map_remote(const std::string& target, std::optional<int> timeout_ms = std::nullopt) {
    Json action = {{"type", "forward"}, {"subType", "service"}, {"target", target}};
    if (timeout_ms)
        action["timeoutMs"] = *timeout_ms;
    return Json::array({action});
}

// A program that intercepts every road (its root and `extra` are trusted as installed roots would be).
struct TlsRoadProgram {
    std::filesystem::path trusted;
    Program program;

    TlsRoadProgram(const TempHome& home, Json rules, const CertificateFiles* extra = nullptr)
        : trusted(home.path() / "trusted.pem"), program(home.path(), true, trusted, false, std::move(rules)) {
        EXPECT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        std::ofstream out(trusted);
        out << read_file(program.root_certificate());
        if (extra)
            out << read_file(extra->certificate);
    }

    // curl -i over the road in HTTP/1.1, trusting only the program's root.
    CurlResult fetch(TlsRoad road, const std::string& url, const std::string& options = "") const {
        std::string how = "--http1.1 --cacert '" + program.root_certificate().string() + "' ";
        switch (road) {
            case TlsRoad::Connect:
                // The proxy's own answer to the CONNECT is not the reply.
                how += "--suppress-connect-headers ";
                break;
            case TlsRoad::Socks5:
                how += "--socks5-hostname 127.0.0.1:" + std::to_string(program.port()) + " ";
                break;
            case TlsRoad::DirectTls:
                how += "--noproxy '*' --connect-to " + std::string(kRoadHost) +
                       ":443:127.0.0.1:" + std::to_string(program.port()) + " ";
                break;
        }
        return curl(program, url, how + options);
    }

    std::string completed_row(const std::string& columns, const std::string& url,
                              std::chrono::seconds limit = 30s) const {
        return wait_for_rows(
            program.database(),
            "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND url = '" + url + "'", limit);
    }
};

// A loopback port nothing listens on.
std::uint16_t refused_port() {
    return free_port();
}

class TlsRoads : public testing::TestWithParam<TlsRoadCase> {};

// ----- time limit of a map-remote rule ---------------------------------------------------------

TEST_P(TlsRoads, TimeLimitOfAMapRemoteRuleEndsTheWait) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest&) {
        std::this_thread::sleep_for(3s);
        return http_answer(200, "OK", "too late");
    });
    const Json rules =
        Json::array({rule("limit", kRoadHost, "/*", road_map_remote(origin.base_url(), 1000))});
    TlsRoadProgram started(home, rules);
    const auto reply = started.fetch(GetParam().road, road_url("/slow"));
    EXPECT_EQ(reply.status, 504) << reply.head << started.program.log();
    EXPECT_EQ(started.completed_row("coalesce(status_code, 0), error, error_msg", road_url("/slow")),
              "504|1|接收响应失败: Connection timeout\n")
        << started.program.log();
}

// ----- the rules' answer to an upstream that cannot be reached ---------------------------------

TEST_P(TlsRoads, RulesAnswerForAnUpstreamThatRefuses) {
    TempHome home;
    const Json operations = Json::array({
        {{"type", "rewrite_response_status"}, {"statusCode", 200}},
        {{"type", "replace_response_body"}, {"bodyType", "raw"}, {"content", "offline copy"}},
    });
    const Json actions = road_map_remote("http://127.0.0.1:" + std::to_string(refused_port()));
    Json all = actions;
    all.push_back({{"type", "modify_response"}, {"operations", operations}});
    TlsRoadProgram started(home, Json::array({rule("fallback", kRoadHost, "/*", all)}));
    const auto reply = started.fetch(GetParam().road, road_url("/refused"));
    EXPECT_EQ(reply.status, 200) << reply.head << started.program.log();
    EXPECT_EQ(reply.body, "offline copy");
    EXPECT_EQ(started.completed_row("status_code", road_url("/refused")), "200\n") << started.program.log();
}

TEST_P(TlsRoads, ConnectFailureIsAnsweredAndRecordedWithWhatFailed) {
    TempHome home;
    const Json rules = Json::array({rule(
        "refused", kRoadHost, "/*", road_map_remote("http://127.0.0.1:" + std::to_string(refused_port())))});
    TlsRoadProgram started(home, rules);
    const auto reply = started.fetch(GetParam().road, road_url("/refused"));
    EXPECT_EQ(reply.status, 502) << reply.head << started.program.log();
    EXPECT_NE(reply.body.find("连接上游失败: "), std::string::npos) << reply.body;
    const auto row =
        started.completed_row("coalesce(status_code, 0), error, error_msg", road_url("/refused"));
    EXPECT_TRUE(row.starts_with("502|1|连接上游失败: ")) << row << started.program.log();
}

TEST_P(TlsRoads, ResponseFailureIsAnsweredAndRecordedWithTheStatusSent) {
    TempHome home;
    // Reads the request, then closes without a word.
    LoopbackServer origin(
        [](tcp::socket socket) {
            std::string buffer;
            boost::system::error_code error;
            asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
        },
        nullptr, std::nullopt);
    const Json rules = Json::array({rule(
        "silent", kRoadHost, "/*", road_map_remote("http://127.0.0.1:" + std::to_string(origin.port())))});
    TlsRoadProgram started(home, rules);
    const auto reply = started.fetch(GetParam().road, road_url("/silent"));
    EXPECT_EQ(reply.status, 502) << reply.head << started.program.log();
    const auto row = started.completed_row("coalesce(status_code, 0), error, error_msg", road_url("/silent"));
    EXPECT_TRUE(row.starts_with("502|1|接收响应失败: ")) << row << started.program.log();
}

// ----- a client that leaves a stalled origin ---------------------------------------------------

// An origin that reads a request head and then says nothing until the program closes the connection.
class SilentTlsRoadOrigin {
  public:
    SilentTlsRoadOrigin()
        : server_(
              [this](tcp::socket socket) {
                  std::string buffer;
                  boost::system::error_code error;
                  asio::read_until(socket, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
                  if (error)
                      return;
                  ++requests_;
                  std::array<char, 512> block{};
                  while (!error)
                      socket.read_some(asio::buffer(block), error);
                  closed_ = true;
              },
              nullptr, std::nullopt) {}

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
    int requests() const { return requests_; }
    bool wait_closed(std::chrono::seconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!closed_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return closed_;
    }

  private:
    std::atomic<int> requests_{0};
    std::atomic<bool> closed_{false};
    LoopbackServer server_;
};

TEST_P(TlsRoads, StalledOriginIsLetGoOnceTheClientHasGone) {
    TempHome home;
    SilentTlsRoadOrigin origin;
    TlsRoadProgram started(home,
                           Json::array({rule("stall", kRoadHost, "/*", road_map_remote(origin.base_url()))}));
    // curl gives up after two seconds and closes its connection.
    const auto reply = started.fetch(GetParam().road, road_url("/stall"), "--max-time 2");
    EXPECT_NE(reply.exit_code, 0);
    EXPECT_EQ(origin.requests(), 1) << started.program.log();
    EXPECT_TRUE(origin.wait_closed(10s)) << "the upstream connection stays open" << started.program.log();
    EXPECT_EQ(started.completed_row("status_code, error, response_cancelled", road_url("/stall"), 10s),
              "499|0|1\n")
        << started.program.log();
}

// ----- an answer delimited by the origin's close -----------------------------------------------

TEST_P(TlsRoads, AnswerEndedByTheOriginsCloseWithoutCloseNotifyIsASuccess) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    // The body runs to the close, and the origin closes its socket without a TLS close notice.
    LoopbackServer origin(
        nullptr,
        [](ssl::stream<tcp::socket> stream) {
            std::string buffer;
            boost::system::error_code error;
            asio::read_until(stream, asio::dynamic_buffer(buffer), "\r\n\r\n", error);
            if (error)
                return;
            asio::write(stream, asio::buffer(std::string("HTTP/1.1 200 OK\r\n\r\nall of the body")), error);
            stream.next_layer().close(error);
        },
        certificate);
    const Json rules = Json::array({rule(
        "close", kRoadHost, "/*", road_map_remote("https://localhost:" + std::to_string(origin.port())))});
    TlsRoadProgram started(home, rules, &certificate);
    const auto reply = started.fetch(GetParam().road, road_url("/closed"));
    EXPECT_EQ(reply.status, 200) << reply.head << started.program.log();
    EXPECT_EQ(reply.body, "all of the body");
    EXPECT_EQ(started.completed_row("status_code, error, coalesce(error_msg, '')", road_url("/closed")),
              "200|0|\n")
        << started.program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, TlsRoads, tls_road_cases, tls_road_name);

// ----- large answers under response rules ------------------------------------------------------

enum class LargeAnswerRoad { Plain, Https11, Http2 };

struct LargeAnswerCase {
    std::string name;
    LargeAnswerRoad road;
};

void PrintTo(const LargeAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class LargeAnswers : public testing::TestWithParam<LargeAnswerCase> {};

constexpr std::size_t kLargeAnswerBytes = 16 * 1024 * 1024;

// How the origin frames its large answer: by a declared length, in chunks, or by closing the
// connection after it.
enum class LargeFraming { Declared, Chunked, Unsized };

std::string large_answer(LargeFraming framing) {
    const std::string body(kLargeAnswerBytes, 'L');
    switch (framing) {
        case LargeFraming::Declared:
            return http_answer(200, "OK", body);
        case LargeFraming::Chunked: {
            std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
            constexpr std::size_t kChunk = 64 * 1024;
            for (std::size_t at = 0; at < body.size(); at += kChunk) {
                const auto piece = body.substr(at, kChunk);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                answer += size + piece + "\r\n";
            }
            return answer + "0\r\n\r\n";
        }
        case LargeFraming::Unsized:
            return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
    }
    return {};
}

// An origin that reads one request, sends the large answer its path names ("/large", "/chunked",
// "/unsized") and closes.
class LargeAnswerOrigin {
  public:
    explicit LargeAnswerOrigin(std::optional<CertificateFiles> tls)
        : server_([](tcp::socket socket) { answer(socket); },
                  [](ssl::stream<tcp::socket> stream) { answer(stream); }, std::move(tls)) {}
    std::uint16_t port() const { return server_.port(); }

  private:
    template <class Stream>
    static void answer(Stream& stream) {
        std::string head;
        boost::system::error_code error;
        asio::read_until(stream, asio::dynamic_buffer(head), "\r\n\r\n", error);
        if (error)
            return;
        LargeFraming framing = LargeFraming::Declared;
        if (head.find(" /chunked ") != std::string::npos)
            framing = LargeFraming::Chunked;
        else if (head.find(" /unsized ") != std::string::npos)
            framing = LargeFraming::Unsized;
        asio::write(stream, asio::buffer(large_answer(framing)), error);
    }

    LoopbackServer server_;
};

struct LargeAnswerSetup {
    TempHome home;
    CertificateFiles certificate = make_localhost_certificate(home.path(), "origin");
    LargeAnswerOrigin origin;
    std::optional<TlsRoadProgram> started;

    LargeAnswerSetup(LargeAnswerRoad road, const Json& operations)
        : origin(road == LargeAnswerRoad::Plain ? std::nullopt : std::optional(certificate)) {
        const std::string host = road == LargeAnswerRoad::Plain ? "127.0.0.1" : "localhost";
        const Json rules = Json::array({rule(
            "large", host, "/*", Json::array({{{"type", "modify_response"}, {"operations", operations}}}))});
        started.emplace(home, rules, &certificate);
    }

    std::string url(LargeAnswerRoad road, const std::string& path = "/large") const {
        if (road == LargeAnswerRoad::Plain)
            return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
        return "https://localhost:" + std::to_string(origin.port()) + path;
    }

    CurlResult fetch(LargeAnswerRoad road, const std::string& path = "/large") const {
        std::string options =
            "--suppress-connect-headers --cacert '" + started->program.root_certificate().string() + "' ";
        if (road == LargeAnswerRoad::Https11)
            options += "--http1.1";
        if (road == LargeAnswerRoad::Http2)
            options += "--http2";
        return curl(started->program, url(road, path), options);
    }
};

TEST_P(LargeAnswers, StreamUnderARuleThatOnlySetsAHeader) {
    const auto road = GetParam().road;
    const Json operations =
        Json::array({{{"type", "set_response_headers"},
                      {"entries", Json::array({{{"key", "X-Seen"}, {"value", "yes"}}})}}});
    LargeAnswerSetup setup(road, operations);
    const auto& program = setup.started->program;
    const auto reply = setup.fetch(road);
    EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.header("X-Seen"), "yes") << reply.head;
    EXPECT_EQ(reply.body.size(), kLargeAnswerBytes);
    EXPECT_EQ(setup.started->completed_row("status_code, error", setup.url(road)), "200|0\n")
        << program.log();
}

// An answer too large to hold for a body edit streams as it came, with the status and header edits
// only, whether its length was declared or it grew past the limit while it was read; the skipped
// body edit is said in the log.
TEST_P(LargeAnswers, TooLargeForABodyEditStreamsUntouched) {
    const auto road = GetParam().road;
    const Json operations =
        Json::array({{{"type", "set_response_headers"},
                      {"entries", Json::array({{{"key", "X-Seen"}, {"value", "yes"}}})}},
                     {{"type", "text_replace_response_body"}, {"find", "L"}, {"replace", "M"}}});
    LargeAnswerSetup setup(road, operations);
    const auto& program = setup.started->program;
    for (const std::string path : {"/large", "/chunked", "/unsized"}) {
        SCOPED_TRACE(path);
        const auto reply = setup.fetch(road, path);
        EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
        EXPECT_EQ(reply.status, 200) << reply.head << program.log();
        EXPECT_EQ(reply.header("X-Seen"), "yes") << reply.head;
        EXPECT_EQ(reply.body.size(), kLargeAnswerBytes);
        EXPECT_EQ(reply.body.find_first_not_of('L'), std::string::npos)
            << "the body went as the origin sent it";
        EXPECT_EQ(setup.started->completed_row("status_code, error", setup.url(road, path)), "200|0\n")
            << program.log();
    }
    EXPECT_TRUE(program.wait_for_log("跳过响应体修改", 10s)) << program.log();
}

INSTANTIATE_TEST_SUITE_P(Roads, LargeAnswers,
                         testing::Values(LargeAnswerCase{"plain", LargeAnswerRoad::Plain},
                                         LargeAnswerCase{"https11", LargeAnswerRoad::Https11},
                                         LargeAnswerCase{"http2", LargeAnswerRoad::Http2}),
                         [](const auto& case_info) { return case_info.param.name; });

// ----- CONNECT requests that are refused or cannot be carried out ------------------------------

// Sends `request` on a fresh connection to the program and reads until the program closes.
std::string connect_exchange(const Program& program, const std::string& request) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), program.port()));
    asio::write(socket, asio::buffer(request));
    std::string reply;
    boost::system::error_code error;
    asio::read(socket, asio::dynamic_buffer(reply), error);
    return reply;
}

TEST(ConnectRequests, BypassedToAnUnreachableHostIsAnsweredWithWhy) {
    TempHome home;
    // The built-in bypass list holds the loopback hosts.
    Program program(home.path(), true, {}, true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string authority = "127.0.0.1:" + std::to_string(refused_port());
    const auto reply =
        connect_exchange(program, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 502 ")) << reply << program.log();
    EXPECT_NE(reply.find("\r\n\r\n"), std::string::npos) << reply;
    EXPECT_GT(reply.size(), reply.find("\r\n\r\n") + 4) << "the answer says why: " << reply;
}

TEST(ConnectRequests, UserInfoInTheAuthorityIsRefused) {
    TempHome home;
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto reply = connect_exchange(
        program, "CONNECT carol:secret@localhost:443 HTTP/1.1\r\nHost: carol:secret@localhost:443\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 ")) << reply << program.log();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(program.log().find("secret"), std::string::npos) << program.log();
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".kestrow" / "certs" / "carol:secret@localhost.crt"));
    EXPECT_EQ(query(program.database(), "SELECT count(*) FROM sessions"), "0\n") << program.log();
}

}  // namespace
