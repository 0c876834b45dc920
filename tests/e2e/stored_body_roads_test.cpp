// Chunked bodies on every road: the client gets the origin's answer as it was sent, while the stored
// session holds the bodies without their transfer framing, with sizes that count the body bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string chunk_size_hex(std::size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

// The answer's data: a small JSON document, then "|" and the request body as the origin received it.
std::string echoed_data(const std::string& received_body) {
    return "{\"a\":1}|" + received_body;
}

// The same data sent chunked: the JSON document, a chunk with an extension, the rest, and a trailer.
std::string chunked_echo(const ReceivedRequest& request) {
    const std::string data = echoed_data(request.body);
    const std::string first = data.substr(0, 7);
    const std::string second = data.substr(7, 1);
    const std::string rest = data.substr(8);
    std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    answer += chunk_size_hex(first.size()) + "\r\n" + first + "\r\n";
    answer += chunk_size_hex(second.size()) + ";note=ext\r\n" + second + "\r\n";
    if (!rest.empty())
        answer += chunk_size_hex(rest.size()) + "\r\n" + rest + "\r\n";
    answer += "0\r\nX-Checksum: abc\r\n\r\n";
    return answer;
}

enum class BodyRoad { PlainHttp, ConnectTls, Http2ToHttp11, Socks5 };

struct BodyRoadCase {
    std::string name;
    BodyRoad road;
    // The session's protocol as stored.
    std::string protocol;
};

void PrintTo(const BodyRoadCase& c, std::ostream* out) {
    *out << c.name;
}

class ChunkedBodies : public testing::TestWithParam<BodyRoadCase> {};

TEST_P(ChunkedBodies, AreStoredWithoutTheirFraming) {
    const auto& param = GetParam();
    TempHome home;
    const bool tls = param.road == BodyRoad::ConnectTls || param.road == BodyRoad::Http2ToHttp11;
    std::optional<CertificateFiles> certificate;
    std::filesystem::path trusted;
    if (tls) {
        certificate = make_localhost_certificate(home.path(), "origin");
        trusted = home.path() / "trusted.pem";
    }
    ScriptedOrigin origin(chunked_echo, certificate);
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    if (tls)
        std::ofstream(trusted) << read_file(program.root_certificate())
                               << read_file(certificate->certificate);

    const std::string url = std::string(tls ? "https://localhost:" : "http://127.0.0.1:") +
                            std::to_string(origin.port()) + "/chunked";
    std::string client = "curl -s --max-time 20 ";
    switch (param.road) {
        case BodyRoad::PlainHttp:
            client += "-x " + program.proxy_url();
            break;
        case BodyRoad::ConnectTls:
            client +=
                "--http1.1 --cacert '" + program.root_certificate().string() + "' -x " + program.proxy_url();
            break;
        case BodyRoad::Http2ToHttp11:
            client +=
                "--http2 --cacert '" + program.root_certificate().string() + "' -x " + program.proxy_url();
            break;
        case BodyRoad::Socks5:
            client += "--noproxy '' --socks5-hostname 127.0.0.1:" + std::to_string(program.port());
            break;
    }
    const std::string upload = "first piece of an upload sent in chunks";
    // HTTP/1.1 clients send this body chunked; over HTTP/2 it goes in DATA frames with no length.
    client += " -H 'Transfer-Encoding: chunked' --data-binary '" + upload + "' '" + url + "'";

    const std::string expected_response = echoed_data(upload);
    EXPECT_EQ(capture(client), expected_response) << program.log();
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].body, upload);

    const auto row = wait_for_rows(program.database(),
                                   "SELECT protocol, request_body_size, request_body_truncated, "
                                   "response_body_size, response_body_truncated FROM sessions WHERE state = "
                                   "'completed' AND url = '" +
                                       url + "'");
    EXPECT_EQ(row, param.protocol + "|" + std::to_string(upload.size()) + "|0|" +
                       std::to_string(expected_response.size()) + "|0\n")
        << program.log();

    std::string id = query(program.database(), "SELECT id FROM sessions WHERE url = '" + url + "'");
    ASSERT_FALSE(id.empty());
    id.pop_back();
    for (const auto& [type, expected] :
         {std::pair<std::string, std::string>{"Request", upload},
          std::pair<std::string, std::string>{"Response", expected_response}}) {
        SCOPED_TRACE(type);
        const auto answer = ipc(program, "get_session_body", {{"sessionId", id}, {"bodyType", type}});
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(bytes_text(answer.body), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Roads, ChunkedBodies,
    testing::Values(BodyRoadCase{"PlainHttp", BodyRoad::PlainHttp, "HTTP"},
                    BodyRoadCase{"ConnectTls", BodyRoad::ConnectTls, "HTTPS"},
                    BodyRoadCase{"Http2ToHttp11", BodyRoad::Http2ToHttp11, "HTTP/2->HTTP/1.1 (converted)"},
                    BodyRoadCase{"Socks5", BodyRoad::Socks5, "HTTP"}),
    [](const testing::TestParamInfo<BodyRoadCase>& case_info) { return case_info.param.name; });

}  // namespace
