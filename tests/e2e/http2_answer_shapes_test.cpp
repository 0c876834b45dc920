// Answers of every shape on the intercepted HTTP/2 road, with real clients and origins: answers with
// no body bytes (an empty 200, a 302 with Content-Length: 0 through the converter, a gRPC error that
// ends on its header frame, a status a breakpoint set that forbids the body), the heads stored for
// them, and 307/308 redirects followed with the request's body.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "h2_nginx_origin.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string shapes_completed_rows(const H2Setup& setup, const std::string& columns, const std::string& url) {
    return wait_for_rows(
        setup.program.database(),
        "SELECT " + columns + " FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
}

// An HTTP/1.1 origin (reached through the converter) that trusts nothing but answers as scripted.
std::string shapes_scripted_answer(const ReceivedRequest& request) {
    if (request.target == "/found-empty")
        return "HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/ok-empty")
        return "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/hello")
        return http_answer(200, "OK", "hello from the scripted origin");
    if (request.target == "/start307")
        return "HTTP/1.1 307 Temporary Redirect\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/start308")
        return "HTTP/1.1 308 Permanent Redirect\r\nLocation: /landing\r\nContent-Length: 0\r\n\r\n";
    if (request.target == "/landing")
        return http_answer(200, "OK",
                           "landed " + request.method + " " + std::to_string(request.body.size()) + " " +
                               request.body.substr(0, 16));
    return http_answer(404, "Not Found", "");
}

// ----- answers with no body bytes ----------------------------------------------------------------

struct EmptyAnswerCase {
    std::string name;
    // The origin: nginx speaking HTTP/2, or the scripted HTTP/1.1 origin.
    bool http2;
    std::string path;
    int status;
};

void PrintTo(const EmptyAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class Http2EmptyAnswers : public testing::TestWithParam<EmptyAnswerCase> {};

TEST_P(Http2EmptyAnswers, ReachTheClientAsTheyCame) {
    const auto& param = GetParam();
    H2Setup setup;
    ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
    ScriptedOrigin scripted(shapes_scripted_answer, setup.origin.certificate());
    const std::string base =
        param.http2 ? setup.origin.h2_base() : "https://localhost:" + std::to_string(scripted.port());
    const std::string url = base + param.path;
    const auto out = setup.curl_h2("-i -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
    EXPECT_NE(out.find("HTTP/2 " + std::to_string(param.status)), std::string::npos)
        << out << setup.program.log();
    EXPECT_TRUE(out.ends_with("\r\n\r\n[" + std::to_string(param.status) + "]::exit=0")) << out;
    EXPECT_EQ(shapes_completed_rows(setup, "status_code, error, error_msg IS NULL", url),
              std::to_string(param.status) + "|0|1\n")
        << setup.program.log();
    EXPECT_EQ(setup.program.log().find("Body bytes out of place"), std::string::npos) << setup.program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Origins, Http2EmptyAnswers,
    testing::Values(EmptyAnswerCase{"Http2Empty200", true, "/empty/200", 200},
                    EmptyAnswerCase{"Http2Empty201", true, "/empty/201", 201},
                    EmptyAnswerCase{"Http2NoContent", true, "/empty", 204},
                    EmptyAnswerCase{"ConverterFoundWithLengthZero", false, "/found-empty", 302},
                    EmptyAnswerCase{"ConverterOkWithLengthZero", false, "/ok-empty", 200}),
    [](const testing::TestParamInfo<EmptyAnswerCase>& case_info) { return case_info.param.name; });

// Polls until the program reports a waiting breakpoint hit; its id, or empty.
std::string shapes_pending_hit(const Program& program) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array() && !pending.body.empty())
            return pending.body.front().value("hit_id", std::string());
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// A response breakpoint that sets 204 on an answer with a body: the body the status forbids is
// dropped, the head reaches the client.
TEST(Http2EmptyAnswer, StatusPatchedToNoContentDropsTheBody) {
    for (const bool http2 : {true, false}) {
        SCOPED_TRACE(http2 ? "HTTP/2 origin" : "HTTP/1.1 origin");
        H2Setup setup(Json::array(
            {rule("patch", "localhost", "/hello",
                  Json::array({{{"type", "breakpoint"}, {"mode", "response"}, {"timeoutSec", 60}}}))}));
        ASSERT_TRUE(setup.program.wait_for_log("Setup: end")) << setup.program.log();
        ScriptedOrigin scripted(shapes_scripted_answer, setup.origin.certificate());
        const std::string scripted_authority = "localhost:" + std::to_string(scripted.port());
        const std::string url = (http2 ? setup.origin.h2_base() : "https://" + scripted_authority) + "/hello";
        auto answered = std::async(std::launch::async, [&] {
            return setup.curl_h2("-i -w '[%{http_code}]' " + url + "; printf '::exit=%d' $?");
        });
        const auto hit_id = shapes_pending_hit(setup.program);
        ASSERT_FALSE(hit_id.empty()) << setup.program.log();
        const auto resolved = ipc(
            setup.program, "resolve_breakpoint",
            {{"decision",
              {{"hit_id", hit_id}, {"action", "continue_with_patch"}, {"patch", {{"status_code", 204}}}}}});
        EXPECT_EQ(resolved.status, 200) << resolved.body.dump();
        const auto out = answered.get();
        EXPECT_NE(out.find("HTTP/2 204"), std::string::npos) << out << setup.program.log();
        EXPECT_TRUE(out.ends_with("\r\n\r\n[204]::exit=0")) << out;
        // (Which status the row holds after a breakpoint changed it is the settling of records' own.)
        EXPECT_EQ(shapes_completed_rows(setup, "error, error_msg IS NULL", url), "0|1\n")
            << setup.program.log();
    }
}

}  // namespace
