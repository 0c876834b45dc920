// A map-remote rule that follows redirects passes on an answer that is not a redirect with the
// origin's own framing, on every road: a chunked or close-delimited answer gets no length the origin
// never sent, and a followed chain still ends in its last answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;
namespace asio = boost::asio;

struct FollowingRoad {
    std::string name;
    bool tls;
    // The client speaks HTTP/1.1 to the proxy, so a chunked answer reaches it chunked.
    bool http1_client;
    // How curl reaches the proxy ("{proxy}" stands for its port); empty for the proxy option the curl
    // helper gives.
    std::string road_options;
};

void PrintTo(const FollowingRoad& road, std::ostream* out) {
    *out << road.name;
}

std::string two_chunk_answer(int status, std::string_view reason, std::string_view body,
                             const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    for (const auto& [name, value] : headers)
        answer += name + ": " + value + "\r\n";
    answer += "Transfer-Encoding: chunked\r\n\r\n";
    // Two chunks, so that nothing can pass for a single write of a known length.
    const auto half = body.size() / 2;
    for (const auto part : {body.substr(0, half), body.substr(half)}) {
        if (part.empty())
            continue;
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        answer += std::string(size) + "\r\n" + std::string(part) + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

// ".../N/of/M" (the rule passes on the part its path pattern matched, the redirects name
// "/hop/N/of/M"): a chunked 302 to the next hop until N reaches M, then a chunked 200 naming the hop.
std::string two_chunk_hop_chain(const ReceivedRequest& request) {
    int hop = 0;
    int last = 0;
    const auto numbers = request.target.find_first_of("0123456789");
    if (numbers == std::string::npos ||
        std::sscanf(request.target.c_str() + numbers, "%d/of/%d", &hop, &last) != 2)
        return http_answer(404, "Not Found", "");
    if (hop < last) {
        const std::string next = "/hop/" + std::to_string(hop + 1) + "/of/" + std::to_string(last);
        return two_chunk_answer(302, "Found", "moved on", {{"Location", next}});
    }
    return two_chunk_answer(200, "OK", "landed at " + std::to_string(hop));
}

// An origin whose every answer runs until it closes the connection.
void answer_each_until_close(asio::ip::tcp::socket socket) {
    std::string head;
    boost::system::error_code error;
    asio::read_until(socket, asio::dynamic_buffer(head), "\r\n\r\n", error);
    if (error)
        return;
    asio::write(socket, asio::buffer(std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nto the end")),
                error);
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, error);
}

std::string following_road_options(std::string options, const Program& program) {
    const std::string marker = "{proxy}";
    if (const auto at = options.find(marker); at != std::string::npos)
        options.replace(at, marker.size(), std::to_string(program.port()));
    return options;
}

Json map_remote_following_redirects(const std::string& target) {
    return Json::array(
        {{{"type", "forward"}, {"subType", "service"}, {"target", target}, {"followRedirects", true}}});
}

struct FollowedAnswerCase {
    std::string path;
    int status;
    std::string body;
    bool chunked;
};

class AnswerFramingWhileFollowingRedirects : public testing::TestWithParam<FollowingRoad> {};

TEST_P(AnswerFramingWhileFollowingRedirects, KeepsTheOriginsFraming) {
    const auto& road = GetParam();
    TempHome home;
    ScriptedOrigin chain(two_chunk_hop_chain);
    LoopbackServer until_close(answer_each_until_close, {}, std::nullopt);
    const std::string until_close_url = "http://127.0.0.1:" + std::to_string(until_close.port());
    const auto trusted = home.path() / "trusted.pem";
    Program program(
        home.path(), true, road.tls ? trusted : std::filesystem::path{}, false,
        Json::array({rule("close", "localhost", "/close/*", map_remote_following_redirects(until_close_url)),
                     rule("hops", "localhost", "/hop/*", map_remote_following_redirects(chain.base_url()))}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    if (road.tls)
        std::ofstream(trusted) << read_file(program.root_certificate());
    std::string options = following_road_options(road.road_options, program);
    if (road.tls)
        options += " --cacert '" + program.root_certificate().string() + "'";
    const std::string base = std::string(road.tls ? "https" : "http") + "://localhost";

    const std::vector<FollowedAnswerCase> cases = {
        {"/hop/0/of/0", 200, "landed at 0", true},
        {"/hop/0/of/2", 200, "landed at 2", true},
        {"/close/end", 200, "to the end", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = curl(program, base + c.path, options);
        EXPECT_EQ(reply.status, c.status) << reply.head << program.log();
        EXPECT_EQ(reply.body, c.body) << reply.head;
        EXPECT_EQ(reply.header("Content-Length"), std::nullopt) << reply.head;
        if (road.http1_client && c.chunked) {
            EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked") << reply.head;
        }
        const auto row = wait_for_rows(program.database(),
                                       "SELECT status_code, instr(lower(response_headers), 'content-length') "
                                       "FROM sessions WHERE state = 'completed' AND url = '" +
                                           base + c.path + "'");
        EXPECT_EQ(row, std::to_string(c.status) + "|0\n") << program.log();
    }
    // Each hop of the chain reached the origin once.
    EXPECT_EQ(chain.requests().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, AnswerFramingWhileFollowingRedirects,
    testing::Values(FollowingRoad{"Plain", false, true, ""},
                    FollowingRoad{"Https11", true, true, "--suppress-connect-headers --http1.1"},
                    FollowingRoad{"Socks5", false, true, "--socks5-hostname 127.0.0.1:{proxy}"},
                    FollowingRoad{"Http2", true, false, "--suppress-connect-headers --http2"}),
    [](const testing::TestParamInfo<FollowingRoad>& road_case) { return road_case.param.name; });

}  // namespace
