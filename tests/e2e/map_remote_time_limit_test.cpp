// A map-remote rule's time limit bounds the wait for the head of its answer on every road, whether
// the answer is streamed (no redirect following) or awaited whole: an origin that answers late is
// answered 504 by the proxy once the limit has run out.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

constexpr int kRuleTimeLimitMs = 300;

struct TimeLimitRoad {
    std::string name;
    bool tls;
    // How curl reaches the proxy ("{proxy}" stands for its port); empty for the proxy option the curl
    // helper gives.
    std::string road_options;
};

void PrintTo(const TimeLimitRoad& road, std::ostream* out) {
    *out << road.name;
}

std::string with_proxy_port(std::string options, const Program& program) {
    const std::string marker = "{proxy}";
    if (const auto at = options.find(marker); at != std::string::npos)
        options.replace(at, marker.size(), std::to_string(program.port()));
    return options;
}

class LateOriginUnderATimeLimit : public testing::TestWithParam<std::tuple<TimeLimitRoad, bool>> {};

TEST_P(LateOriginUnderATimeLimit, IsAnswered504) {
    const auto& [road, follow_redirects] = GetParam();
    TempHome home;
    // The origin holds its answer until the test has seen the proxy's.
    std::promise<void> released;
    const auto release = released.get_future().share();
    ScriptedOrigin origin([release](const ReceivedRequest&) {
        release.wait_for(std::chrono::seconds(30));
        return http_answer(200, "OK", "too late");
    });
    Json actions = Json::array({{{"type", "forward"},
                                 {"subType", "service"},
                                 {"target", origin.base_url()},
                                 {"followRedirects", follow_redirects},
                                 {"timeoutMs", kRuleTimeLimitMs}}});
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, road.tls ? trusted : std::filesystem::path{}, false,
                    Json::array({rule("late", "localhost", std::nullopt, std::move(actions))}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    if (road.tls)
        std::ofstream(trusted) << read_file(program.root_certificate());

    const std::string url = std::string(road.tls ? "https" : "http") + "://localhost/late";
    std::string options = with_proxy_port(road.road_options, program);
    if (road.tls)
        options += " --cacert '" + program.root_certificate().string() + "'";
    const auto reply = curl(program, url, options);
    released.set_value();
    EXPECT_EQ(reply.status, 504) << reply.head << program.log();
    EXPECT_TRUE(origin.wait_for_requests(1)) << program.log();
    EXPECT_EQ(
        wait_for_rows(program.database(),
                      "SELECT status_code FROM sessions WHERE state = 'completed' AND url = '" + url + "'"),
        "504\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Roads, LateOriginUnderATimeLimit,
    testing::Combine(testing::Values(TimeLimitRoad{"Plain", false, ""},
                                     TimeLimitRoad{"Https11", true, "--suppress-connect-headers --http1.1"},
                                     TimeLimitRoad{"Socks5", false, "--socks5-hostname 127.0.0.1:{proxy}"},
                                     TimeLimitRoad{"Http2", true, "--suppress-connect-headers --http2"}),
                     testing::Bool()),
    [](const testing::TestParamInfo<std::tuple<TimeLimitRoad, bool>>& road_case) {
        return std::get<0>(road_case.param).name +
               (std::get<1>(road_case.param) ? "FollowingRedirects" : "StreamingTheAnswer");
    });

}  // namespace
