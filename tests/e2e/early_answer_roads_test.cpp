// An answer the proxy gives before a request's body has arrived (a rule refuses the request) reaches
// an uploading client whole on every HTTP/1 road: the connection is ended so that the client reads
// the answer before it learns that the rest of its upload went nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

// Far more than the socket buffers hold: the client is still sending when the answer comes.
constexpr std::size_t kLargeUploadBytes = 64u << 20;
constexpr std::string_view kRefusalReason = "refused before the body";

struct EarlyAnswerRoad {
    std::string name;
    bool tls;
    // How curl reaches the proxy ("{proxy}" stands for its port, "{origin}" for the URL's authority);
    // empty for the proxy option the curl helper gives.
    std::string road_options;
};

void PrintTo(const EarlyAnswerRoad& road, std::ostream* out) {
    *out << road.name;
}

std::string replaced_all(std::string text, std::string_view marker, const std::string& value) {
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
        text.replace(at, marker.size(), value);
    return text;
}

class EarlyAnswerToAnUpload : public testing::TestWithParam<EarlyAnswerRoad> {
  protected:
    // Sends the large upload on the road under test to "/upload" on a port where nothing listens,
    // with one rule on its host taking `actions`; the stored status of its session.
    std::string upload_with(const Json& actions, CurlResult& reply) {
        const auto& road = GetParam();
        // Nothing listens there: the rule answers before any upstream connection.
        const std::string host = road.tls ? "localhost" : "127.0.0.1";
        const std::string authority = host + ":" + std::to_string(free_port());
        const auto trusted = home_.path() / "trusted.pem";
        Program program(home_.path(), true, road.tls ? trusted : std::filesystem::path{}, false,
                        Json::array({rule("early", host, "/upload", actions)}));
        EXPECT_TRUE(program.wait_for_log("Setup: end")) << program.log();
        if (road.tls)
            std::ofstream(trusted) << read_file(program.root_certificate());
        const auto upload = home_.path() / "upload.bin";
        std::ofstream(upload, std::ios::binary) << std::string(kLargeUploadBytes, 'u');

        const std::string url = std::string(road.tls ? "https" : "http") + "://" + authority + "/upload";
        std::string options = replaced_all(road.road_options, "{proxy}", std::to_string(program.port()));
        options = replaced_all(options, "{origin}", authority);
        if (road.tls)
            options += " --http1.1 --cacert '" + program.root_certificate().string() + "'";
        reply = curl(program, url, options + " -H 'Expect:' --data-binary @'" + upload.string() + "'");
        return wait_for_rows(program.database(),
                             "SELECT status_code FROM sessions WHERE state = "
                             "'completed' AND url = '" +
                                 url + "'");
    }

    TempHome home_;
};

TEST_P(EarlyAnswerToAnUpload, ReachesTheClientWhole) {
    CurlResult reply;
    const Json refuse =
        Json::array({{{"type", "reject"}, {"status", 403}, {"reason", std::string(kRefusalReason)}}});
    EXPECT_EQ(upload_with(refuse, reply), "403\n");
    EXPECT_EQ(reply.status, 403) << reply.head;
    EXPECT_EQ(reply.body, kRefusalReason) << "curl exit " << reply.exit_code;
}

// A rule that edits answers makes the failed connection's answer its own synthetic one, which also
// ends the connection before the upload has arrived.
TEST_P(EarlyAnswerToAnUpload, ASyntheticAnswerToAFailedConnectReachesTheClientWhole) {
    CurlResult reply;
    const Json operations =
        Json::array({{{"type", "set_response_headers"},
                      {"entries", Json::array({{{"key", "X-Edited"}, {"value", "yes"}}})}}});
    const Json edit = Json::array({{{"type", "modify_response"}, {"operations", operations}}});
    EXPECT_EQ(upload_with(edit, reply), "599\n");
    EXPECT_EQ(reply.status, 599) << reply.head;
    EXPECT_EQ(reply.header("X-Edited"), "yes") << reply.head;
    EXPECT_FALSE(reply.body.empty()) << "curl exit " << reply.exit_code;
}

INSTANTIATE_TEST_SUITE_P(
    Roads, EarlyAnswerToAnUpload,
    testing::Values(EarlyAnswerRoad{"Plain", false, ""},
                    EarlyAnswerRoad{"Https11AfterConnect", true, "--suppress-connect-headers"},
                    EarlyAnswerRoad{"DirectTls", true,
                                    "--noproxy '*' --connect-to {origin}:127.0.0.1:{proxy}"},
                    EarlyAnswerRoad{"Socks5", false, "--socks5-hostname 127.0.0.1:{proxy}"},
                    EarlyAnswerRoad{"Socks5Tls", true, "--socks5-hostname 127.0.0.1:{proxy}"}),
    [](const testing::TestParamInfo<EarlyAnswerRoad>& road) { return road.param.name; });

}  // namespace
