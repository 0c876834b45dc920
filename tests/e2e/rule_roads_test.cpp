// Forward rules written into the data file, exercised through the started program with curl: local
// answers, map local and map remote, request and response modifications, delays and the poller that
// picks up rules changed while the program runs.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

std::string origin_says(const ReceivedRequest& request) {
    return http_answer(200, "OK", "origin " + request.target, {{"Content-Type", "text/plain"}});
}

void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// ----- local answers ---------------------------------------------------------------------------

struct LocalAnswerCase {
    std::string name;
    // The rule's actions; gets a directory the case may put files into.
    std::function<Json(const std::filesystem::path&)> actions;
    int status;
    std::string reason;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    bool recorded_error;
};

void PrintTo(const LocalAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class LocalAnswers : public testing::TestWithParam<LocalAnswerCase> {};

TEST_P(LocalAnswers, AreWrittenWithoutContactingTheOriginAndRecorded) {
    const auto& param = GetParam();
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const auto files = home.path() / "files";
    const Json rules = Json::array({rule("local", "127.0.0.1", "/local/*", param.actions(files))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = origin.base_url() + "/local/thing";
    const auto reply = curl(program, url, "-H 'Connection: keep-alive'");
    EXPECT_EQ(reply.exit_code, 0) << program.log();
    EXPECT_EQ(reply.status, param.status) << reply.head;
    EXPECT_NE(reply.head.find(std::to_string(param.status) + " " + param.reason), std::string::npos)
        << reply.head;
    EXPECT_EQ(reply.body, param.body);
    for (const auto& [name, value] : param.headers)
        EXPECT_EQ(reply.header(name), value) << name << " in " << reply.head;
    // A made-up answer ends the client connection whatever the client asked for.
    EXPECT_EQ(reply.header("Connection"), "close") << reply.head;
    EXPECT_TRUE(origin.requests().empty()) << "the origin is never contacted";

    const auto rows = wait_for_rows(program.database(),
                                    "SELECT status_code, error, json_extract(matched_rules, '$[0].rule_id') "
                                    "FROM sessions WHERE state = 'completed' AND url = '" +
                                        url + "'");
    EXPECT_EQ(rows, std::to_string(param.status) + "|" + (param.recorded_error ? "1" : "0") + "|local\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, LocalAnswers,
    testing::Values(
        LocalAnswerCase{
            "RejectWithReason",
            [](const std::filesystem::path&) {
                return Json::array({{{"type", "reject"}, {"status", 403}, {"reason", "blocked here"}}});
            },
            403,
            "Forbidden",
            "blocked here",
            {{"Content-Type", "text/plain"}},
            true},
        LocalAnswerCase{"RejectWithDefaultText",
                        [](const std::filesystem::path&) {
                            return Json::array({{{"type", "reject"}, {"status", 451}}});
                        },
                        451,
                        "Unknown",
                        "Request rejected by forward rule",
                        {},
                        true},
        LocalAnswerCase{"Offline",
                        [](const std::filesystem::path&) {
                            return Json::array({{{"type", "rate_limit"}, {"mode", "offline"}}});
                        },
                        503,
                        "Service Unavailable",
                        "Simulated offline network",
                        {{"X-Kestrow-Simulated", "offline"}},
                        true},
        LocalAnswerCase{
            "InlineContent",
            [](const std::filesystem::path&) {
                return Json::array({{{"type", "forward"},
                                     {"subType", "content"},
                                     {"content", R"({"ok":true})"},
                                     {"mimeType", "application/json"},
                                     {"statusCode", 201},
                                     {"headers", {{"X-Answer", "local"}}}}});
            },
            201,
            "Created",
            R"({"ok":true})",
            {{"Content-Type", "application/json"}, {"X-Answer", "local"}, {"Content-Length", "11"}},
            false},
        LocalAnswerCase{"MapLocalFile",
                        [](const std::filesystem::path& dir) {
                            write_text(dir / "page.txt", "from the disk");
                            return Json::array({{{"type", "forward"},
                                                 {"subType", "local_file"},
                                                 {"filePath", (dir / "page.txt").string()},
                                                 {"headers", {{"X-Mapped", "file"}}}}});
                        },
                        200,
                        "OK",
                        "from the disk",
                        {{"X-Mapped", "file"}},
                        false}),
    [](const testing::TestParamInfo<LocalAnswerCase>& case_info) { return case_info.param.name; });

TEST(RuleRoads, NetworkErrorRejectClosesWithoutAnswer) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const Json rules =
        Json::array({rule("drop", "127.0.0.1", "/drop/*",
                          Json::array({{{"type", "reject"}, {"mode", "network_error"}, {"status", 0}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = origin.base_url() + "/drop/it";
    const auto reply = curl(program, url);
    EXPECT_EQ(reply.exit_code, 52) << "empty reply: " << reply.head << program.log();
    EXPECT_TRUE(origin.requests().empty());
    const auto rows = wait_for_rows(
        program.database(),
        "SELECT status_code, error, error_msg FROM sessions WHERE state = 'completed' AND url = '" + url +
            "'");
    EXPECT_EQ(rows, "0|1|Request rejected with network error\n") << program.log();
}

// ----- map local directory ---------------------------------------------------------------------

struct DirectoryCase {
    std::string path;
    std::string curl_options;
    int status;  // 0: no answer at all
    std::string body;
};

TEST(RuleRoads, MapLocalDirectoryServesItsFilesAndNothingOutside) {
    TempHome home;
    const auto mapped = home.path() / "site";
    write_text(mapped / "a.txt", "alpha");
    write_text(mapped / "nested" / "b.txt", "beta");
    write_text(home.path() / "secret.txt", "top secret");
    std::filesystem::create_symlink(home.path() / "secret.txt", mapped / "link.txt");
    const Json rules = Json::array({rule(
        "dir", "files.test", "/static/*",
        Json::array({{{"type", "forward"}, {"subType", "local_dir"}, {"filePath", mapped.string()}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::vector<DirectoryCase> cases = {
        {"/static/a.txt", "", 200, "alpha"},
        {"/static/nested/b.txt", "", 200, "beta"},
        {"/static/missing.txt", "", 404, ""},
        // A path that climbs out of the directory is refused before anything is read.
        {"/static/../secret.txt", "--path-as-is", 0, ""},
        {"/static/nested/../../secret.txt", "--path-as-is", 0, ""},
        // Encoded dots are a name inside the directory, which does not exist.
        {"/static/%2e%2e/secret.txt", "--path-as-is", 404, ""},
        // A link inside the directory that leads outside counts as missing.
        {"/static/link.txt", "", 404, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto reply = curl(program, "http://files.test" + c.path, c.curl_options);
        EXPECT_EQ(reply.body.find("top secret"), std::string::npos) << reply.body;
        EXPECT_EQ(reply.status, c.status) << reply.head << program.log();
        if (c.status == 0) {
            EXPECT_EQ(reply.exit_code, 52) << "closed without an answer";
        }
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
    }
    // The refused request's session still ends, with its error.
    const auto refused = wait_for_rows(program.database(),
                                       "SELECT error FROM sessions WHERE state = 'completed' AND url = "
                                       "'http://files.test/static/../secret.txt'");
    EXPECT_EQ(refused, "1\n") << program.log();
}

// ----- map remote ------------------------------------------------------------------------------

TEST(RuleRoads, MapRemoteSendsThePlainRequestToAnotherOrigin) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const Json rules = Json::array(
        {rule("remote", "remote.test", "/api/*",
              Json::array(
                  {{{"type", "forward"}, {"subType", "service"}, {"target", origin.base_url() + "/v2"}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto reply = curl(program, "http://remote.test/api/items?page=2");
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    ASSERT_TRUE(origin.wait_for_requests(1));
    const auto seen = origin.requests().front();
    EXPECT_TRUE(seen.target.starts_with("/v2/items")) << seen.target;
    EXPECT_EQ(reply.body, "origin " + seen.target);
    // The Host names the port, which is not the scheme's default.
    EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(origin.port()));
    const auto rows = wait_for_rows(
        program.database(),
        "SELECT status_code, error, json_extract(matched_rules, '$[0].rule_id') FROM sessions WHERE state = "
        "'completed' AND url = 'http://remote.test/api/items?page=2'");
    EXPECT_EQ(rows, "200|0|remote\n") << program.log();
}

struct TlsRemoteCase {
    std::string name;
    bool trusted;
};

void PrintTo(const TlsRemoteCase& c, std::ostream* out) {
    *out << c.name;
}

class MapRemoteToHttps : public testing::TestWithParam<TlsRemoteCase> {};

// The upstream certificate is checked against the trusted roots; only a trusted origin answers.
TEST_P(MapRemoteToHttps, VerifiesTheOriginCertificate) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(origin_says, certificate);
    const auto trusted = home.path() / "trusted.pem";
    if (GetParam().trusted)
        std::filesystem::copy_file(certificate.certificate, trusted);
    else
        write_text(trusted, read_file(make_localhost_certificate(home.path(), "stranger").certificate));
    const std::string target = "https://localhost:" + std::to_string(origin.port()) + "/secure";
    const Json rules =
        Json::array({rule("tls", "tls.test", std::nullopt,
                          Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}}))});
    Program program(home.path(), true, trusted, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto reply = curl(program, "http://tls.test/anything");
    const auto rows = wait_for_rows(program.database(),
                                    "SELECT status_code, error FROM sessions WHERE state = 'completed' AND "
                                    "url = 'http://tls.test/anything'");
    if (GetParam().trusted) {
        EXPECT_EQ(reply.status, 200) << reply.head << program.log();
        EXPECT_EQ(reply.body, "origin /secure");
        EXPECT_EQ(rows, "200|0\n") << program.log();
    } else {
        EXPECT_EQ(reply.status, 502) << reply.head;
        EXPECT_TRUE(origin.requests().empty());
        EXPECT_EQ(rows, "502|1\n") << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, MapRemoteToHttps,
                         testing::Values(TlsRemoteCase{"Trusted", true}, TlsRemoteCase{"Untrusted", false}),
                         [](const testing::TestParamInfo<TlsRemoteCase>& case_info) {
                             return case_info.param.name;
                         });

// ----- modifications ---------------------------------------------------------------------------

TEST(RuleRoads, ModifyRequestChangesWhatTheOriginSees) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const Json operations = Json::array({
        {{"type", "set_request_headers"},
         {"entries", Json::array({{{"key", "X-Added"}, {"value", "by-rule"}}})}},
        {{"type", "remove_request_headers"}, {"keys", Json::array({"X-Drop"})}},
        {{"type", "rewrite_request_target"}, {"url", "?q=changed"}},
        {{"type", "text_replace_request_body"}, {"find", "apple"}, {"replace", "pear"}},
    });
    const Json rules =
        Json::array({rule("edit", "127.0.0.1", "/modify/*",
                          Json::array({{{"type", "modify_request"}, {"operations", operations}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    // Two requests on one client connection (curl takes the URLs in the order written: "first",
    // then "second"): the edited body of the first must not leave anything behind that could be
    // taken for the second.
    const auto reply = curl(program, origin.base_url() + "/modify/second?q=original",
                            origin.base_url() +
                                "/modify/first?q=original -H 'X-Drop: yes' -H 'Content-Type: text/plain' "
                                "--data-binary 'apple pie'");
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    ASSERT_TRUE(origin.wait_for_requests(2)) << program.log();
    const auto seen = origin.requests();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].method, "POST");
        EXPECT_EQ(seen[i].target, i == 0 ? "/modify/first?q=changed" : "/modify/second?q=changed");
        EXPECT_EQ(seen[i].header("X-Added"), "by-rule");
        EXPECT_EQ(seen[i].header("X-Drop"), std::nullopt);
        EXPECT_EQ(seen[i].body, "pear pie");
        EXPECT_EQ(seen[i].header("Content-Length"), "8");
    }
    const std::string last = "origin /modify/second?q=changed";
    EXPECT_TRUE(reply.body.ends_with(last)) << reply.body;
}

struct TunnelClientCase {
    std::string name;
    std::string curl_option;
    // The sessions' protocol as stored.
    std::string protocol;
};

void PrintTo(const TunnelClientCase& c, std::ostream* out) {
    *out << c.name;
}

class ModifyRequestInTunnel : public testing::TestWithParam<TunnelClientCase> {};

TEST_P(ModifyRequestInTunnel, EditsTheBodyTheOriginSees) {
    const auto& param = GetParam();
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(origin_says, certificate);
    const Json operations =
        Json::array({{{"type", "text_replace_request_body"}, {"find", "apple"}, {"replace", "pear"}}});
    const Json rules =
        Json::array({rule("edit", "localhost", "/modify/*",
                          Json::array({{{"type", "modify_request"}, {"operations", operations}}}))});
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);

    const std::string base = "https://localhost:" + std::to_string(origin.port());
    const auto reply = curl(program, base + "/modify/second",
                            param.curl_option + " --cacert '" + program.root_certificate().string() + "' " +
                                base + "/modify/first --data-binary 'apple pie'");
    EXPECT_EQ(reply.exit_code, 0) << program.log();
    ASSERT_TRUE(origin.wait_for_requests(2)) << program.log();
    const auto seen = origin.requests();
    EXPECT_EQ(seen[0].target, "/modify/first");
    EXPECT_EQ(seen[1].target, "/modify/second");
    for (const auto& request : seen) {
        EXPECT_EQ(request.body, "pear pie");
        EXPECT_EQ(request.header("Content-Length"), "8");
    }
    EXPECT_TRUE(reply.body.ends_with("origin /modify/second")) << reply.body;
    // Both sessions, once both are stored.
    const auto rows =
        wait_for_rows(program.database(),
                      "SELECT group_concat(protocol || '|' || request_body_size, ' ') FROM sessions "
                      "WHERE state = 'completed' AND url LIKE '" +
                          base + "/modify/%' HAVING count(*) = 2");
    EXPECT_EQ(rows, param.protocol + "|8 " + param.protocol + "|8\n") << program.log();
}

INSTANTIATE_TEST_SUITE_P(
    Clients, ModifyRequestInTunnel,
    testing::Values(TunnelClientCase{"Http11", "--http1.1", "HTTPS"},
                    TunnelClientCase{"Http2", "--http2", "HTTP/2->HTTP/1.1 (converted)"}),
    [](const testing::TestParamInfo<TunnelClientCase>& case_info) { return case_info.param.name; });

TEST(RuleRoads, ModifyResponseChangesWhatTheClientSees) {
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest&) {
        return http_answer(200, "OK", "written by the origin",
                           {{"Content-Type", "text/plain"}, {"X-Origin-Secret", "s3cr3t"}});
    });
    const Json operations = Json::array({
        {{"type", "rewrite_response_status"}, {"statusCode", 202}},
        {{"type", "set_response_headers"},
         {"entries", Json::array({{{"key", "X-Modified"}, {"value", "yes"}}})}},
        {{"type", "remove_response_headers"}, {"keys", Json::array({"X-Origin-Secret"})}},
        {{"type", "text_replace_response_body"}, {"find", "origin"}, {"replace", "rule"}},
    });
    const Json rules =
        Json::array({rule("answer", "127.0.0.1", "/reply/*",
                          Json::array({{{"type", "modify_response"}, {"operations", operations}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = origin.base_url() + "/reply/x";
    const auto reply = curl(program, url);
    EXPECT_EQ(reply.status, 202) << reply.head << program.log();
    EXPECT_EQ(reply.header("X-Modified"), "yes");
    EXPECT_EQ(reply.header("X-Origin-Secret"), std::nullopt);
    EXPECT_EQ(reply.body, "written by the rule");
    const auto rows = wait_for_rows(program.database(),
                                    "SELECT status_code, json_extract(matched_rules, '$[0].rule_id') FROM "
                                    "sessions WHERE state = 'completed' AND url = '" +
                                        url + "'");
    EXPECT_EQ(rows, "202|answer\n") << program.log();
}

// ----- target rewrites on every road -----------------------------------------------------------

// A road a client request comes by: plain HTTP through the proxy, or an intercepted HTTPS
// connection on which the client speaks HTTP/1.1 or HTTP/2.
struct RuleRoadCase {
    std::string name;
    bool tls;
    std::string curl_option;
};

void PrintTo(const RuleRoadCase& c, std::ostream* out) {
    *out << c.name;
}

const auto rule_roads =
    testing::Values(RuleRoadCase{"Plain", false, ""}, RuleRoadCase{"Https11", true, "--http1.1"},
                    RuleRoadCase{"Http2", true, "--http2"});

std::string rule_road_name(const testing::TestParamInfo<RuleRoadCase>& case_info) {
    return case_info.param.name;
}

// A program and origins for one road: every origin is TLS on an intercepted road (with one
// certificate for "localhost", trusted by the program), plain otherwise.
class RuleRoadBench {
  public:
    explicit RuleRoadBench(const RuleRoadCase& road) : road_(road) {
        if (road.tls)
            certificate_ = make_localhost_certificate(home_.path(), "origin");
    }

    std::unique_ptr<ScriptedOrigin> origin(ScriptedOrigin::Handler handler) const {
        return std::make_unique<ScriptedOrigin>(std::move(handler), certificate_);
    }
    // The host the client names: the certificate's name on an intercepted road.
    std::string host() const { return road_.tls ? "localhost" : "127.0.0.1"; }
    std::string base_url(const ScriptedOrigin& origin) const {
        return std::string(road_.tls ? "https" : "http") + "://" + host() + ":" +
               std::to_string(origin.port());
    }

    const Program& start(const Json& rules) {
        const auto trusted = home_.path() / "trusted.pem";
        program_.emplace(home_.path(), true, road_.tls ? trusted : std::filesystem::path{}, false, rules);
        // The root exists once the start-up is done; then it is trusted, as an installed root would be.
        (void)program_->wait_for_log("Setup: end");
        if (road_.tls && certificate_)
            std::ofstream(trusted) << read_file(program_->root_certificate())
                                   << read_file(certificate_->certificate);
        return *program_;
    }

    CurlResult fetch(const std::string& url, const std::string& options = "") const {
        std::string all = road_.curl_option + " " + options;
        if (road_.tls)
            all += " --suppress-connect-headers --cacert '" + program_->root_certificate().string() + "'";
        return curl(*program_, url, all);
    }

  private:
    RuleRoadCase road_;
    TempHome home_;
    std::optional<CertificateFiles> certificate_;
    std::optional<Program> program_;
};

Json rewrite_target_to(const std::string& url) {
    return Json::array({{{"type", "modify_request"},
                         {"operations", Json::array({{{"type", "rewrite_request_target"}, {"url", url}}})}}});
}

class TargetRewrite : public testing::TestWithParam<RuleRoadCase> {};

// A rewrite to a full URL sends the request where that URL points, not to the host it first named.
TEST_P(TargetRewrite, ToAnotherOriginConnectsThere) {
    RuleRoadBench bench(GetParam());
    const auto first = bench.origin(origin_says);
    const auto other = bench.origin([](const ReceivedRequest& request) {
        return http_answer(200, "OK", "other " + request.target, {{"Content-Type", "text/plain"}});
    });
    const std::string elsewhere = bench.base_url(*other);
    const Json rules =
        Json::array({rule("move", bench.host(), "/old/*", rewrite_target_to(elsewhere + "/other?z=1"))});
    const auto& program = bench.start(rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto reply = bench.fetch(bench.base_url(*first) + "/old/thing");
    EXPECT_EQ(reply.exit_code, 0) << program.log();
    EXPECT_EQ(reply.body, "other /other?z=1") << reply.head << program.log();
    EXPECT_TRUE(first->requests().empty()) << first->requests().front().target;
    ASSERT_EQ(other->requests().size(), 1u) << program.log();
    const auto seen = other->requests().front();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/other?z=1");
    EXPECT_EQ(seen.header("Host"), bench.host() + ":" + std::to_string(other->port()));
}

// A relative rewrite is resolved against the request's own URL, whatever form its request line had.
TEST_P(TargetRewrite, RelativeUrlIsResolvedAgainstTheRequest) {
    RuleRoadBench bench(GetParam());
    const auto origin = bench.origin(origin_says);
    const Json rules = Json::array({rule("query", bench.host(), "/items*", rewrite_target_to("?page=2")),
                                    rule("path", bench.host(), "/list*", rewrite_target_to("/items?all=1")),
                                    rule("sibling", bench.host(), "/dir/a", rewrite_target_to("b?x=1"))});
    const auto& program = bench.start(rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/items?page=1", "/items?page=2"},
        {"/list", "/items?all=1"},
        {"/dir/a", "/dir/b?x=1"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(path);
        const auto reply = bench.fetch(bench.base_url(*origin) + path);
        EXPECT_EQ(reply.status, 200) << reply.head << program.log();
        EXPECT_EQ(reply.body, "origin " + expected) << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, TargetRewrite, rule_roads, rule_road_name);

// ----- statuses no client can take ------------------------------------------------------------------

class StoredRuleWithAnInvalidStatus : public testing::TestWithParam<RuleRoadCase> {};

// A status must have three digits. A rule stored with another (written to the data file directly;
// the rule commands refuse it) answers 502 with the reason, on every road, and is recorded so.
TEST_P(StoredRuleWithAnInvalidStatus, IsAnswered502WithTheReason) {
    RuleRoadBench bench(GetParam());
    const auto origin = bench.origin(origin_says);
    const auto content_with = [](int status) {
        return Json::array({{{"type", "forward"},
                             {"subType", "content"},
                             {"content", "never sent"},
                             {"statusCode", status}}});
    };
    const auto& program = bench.start(
        Json::array({rule("zero", bench.host(), "/zero", content_with(0)),
                     rule("big", bench.host(), "/big", content_with(1000)),
                     rule("reject", bench.host(), "/reject",
                          Json::array({{{"type", "reject"}, {"mode", "response"}, {"status", 1000}}}))}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    for (const auto& [path, status] :
         {std::pair{"/zero", 0}, std::pair{"/big", 1000}, std::pair{"/reject", 1000}}) {
        SCOPED_TRACE(path);
        const std::string url = bench.base_url(*origin) + path;
        const auto reply = bench.fetch(url);
        const std::string reason =
            "Rule action failed: Invalid terminal status code: " + std::to_string(status);
        EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
        EXPECT_EQ(reply.status, 502) << reply.head << program.log();
        EXPECT_EQ(reply.body, reason + "\n") << reply.head;
        EXPECT_TRUE(origin->requests().empty());
        EXPECT_EQ(
            wait_for_rows(program.database(),
                          "SELECT status_code, error, error_msg FROM sessions WHERE state = 'completed' "
                          "AND url = '" +
                              url + "'"),
            "502|1|" + reason + "\n")
            << program.log();
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, StoredRuleWithAnInvalidStatus, rule_roads, rule_road_name);

// ----- body edits on answers whose body is not held -----------------------------------------------

Json edit_answer_headers_and_body() {
    const Json operations = Json::array({
        {{"type", "set_response_headers"},
         {"entries", Json::array({{{"key", "X-Edited"}, {"value", "yes"}}})}},
        {{"type", "text_replace_response_body"}, {"find", "b"}, {"replace", "c"}},
    });
    return Json::array({{{"type", "modify_response"}, {"operations", operations}}});
}

class BodyEditsOnUnheldBodies : public testing::TestWithParam<RuleRoadCase> {};

// An answer larger than the proxy holds in memory streams with the header edits alone; the body
// edit is skipped and the log says so.
TEST_P(BodyEditsOnUnheldBodies, AnAnswerTooLargeToHoldStreamsWithItsHeaderEdits) {
    constexpr std::size_t kSize = 11'000'000;  // above the 10 MiB the body edits may hold
    RuleRoadBench bench(GetParam());
    const auto origin = bench.origin([](const ReceivedRequest&) {
        return http_answer(200, "OK", std::string(kSize, 'b'),
                           {{"Content-Type", "application/octet-stream"}});
    });
    const auto& program =
        bench.start(Json::array({rule("large", bench.host(), "/large", edit_answer_headers_and_body())}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = bench.base_url(*origin) + "/large";
    const auto reply = bench.fetch(url);
    EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.header("X-Edited"), "yes") << reply.head;
    EXPECT_EQ(reply.body.size(), kSize);
    EXPECT_EQ(reply.body.find_first_not_of('b'), std::string::npos) << "the body went as the origin sent it";
    EXPECT_TRUE(program.wait_for_log("跳过响应体修改", 10s)) << program.log();
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error FROM sessions WHERE state = 'completed' AND url = '" +
                                url + "'"),
              "200|0\n")
        << program.log();
}

// A HEAD answer has no body: a body edit leaves it without one, with the origin's length.
TEST_P(BodyEditsOnUnheldBodies, AHeadAnswerKeepsTheOriginsLength) {
    RuleRoadBench bench(GetParam());
    const auto origin = bench.origin([](const ReceivedRequest&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1234\r\n\r\n");
    });
    const auto& program =
        bench.start(Json::array({rule("head", bench.host(), "/head", edit_answer_headers_and_body())}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto reply = bench.fetch(bench.base_url(*origin) + "/head", "-I");
    EXPECT_EQ(reply.exit_code, 0) << reply.head << program.log();
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.header("X-Edited"), "yes") << reply.head;
    EXPECT_EQ(reply.header("Content-Length"), "1234") << reply.head;
    ASSERT_TRUE(origin->wait_for_requests(1));
    EXPECT_EQ(origin->requests().front().method, "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Rules, BodyEditsOnUnheldBodies, rule_roads, rule_road_name);

class RequestBreakpointOnALargeBody : public testing::TestWithParam<RuleRoadCase> {};

// A request body larger than a breakpoint may hold is refused with 413 and its reason, never with a
// bare close, and recorded so.
TEST_P(RequestBreakpointOnALargeBody, IsRefusedWithItsReason) {
    RuleRoadBench bench(GetParam());
    const auto origin = bench.origin(origin_says);
    const Json pause = Json::array({{{"type", "breakpoint"}, {"mode", "request"}}});
    const auto& program = bench.start(Json::array({rule("pause", bench.host(), "/upload", pause)}));
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const auto upload = program.database().parent_path().parent_path().parent_path() / "upload.bin";
    write_text(upload, std::string(11'000'000, 'u'));

    const std::string url = bench.base_url(*origin) + "/upload";
    const auto reply = bench.fetch(url, "-H 'Expect:' --data-binary @'" + upload.string() + "'");
    EXPECT_EQ(reply.status, 413) << reply.head << program.log();
    EXPECT_NE(reply.body.find("too large"), std::string::npos) << reply.body;
    EXPECT_TRUE(origin->requests().empty());
    EXPECT_EQ(wait_for_rows(program.database(),
                            "SELECT status_code, error FROM sessions WHERE state = 'completed' AND url = '" +
                                url + "'"),
              "413|1\n")
        << program.log();
}

INSTANTIATE_TEST_SUITE_P(Rules, RequestBreakpointOnALargeBody, rule_roads, rule_road_name);

// Map remote keeps the request's query unless its target names one of its own.
TEST(RuleRoads, MapRemoteKeepsTheQuery) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const auto map_to = [&](const std::string& target) {
        return Json::array({{{"type", "forward"}, {"subType", "service"}, {"target", target}}});
    };
    const Json rules =
        Json::array({rule("keep", "a.test", "/some/*", map_to(origin.base_url())),
                     rule("own", "b.test", "/some/*", map_to(origin.base_url() + "/v2?own=1"))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://a.test/some/path?q=1", "?q=1"},
        {"http://b.test/some/path?q=1", "?own=1"},
    };
    for (const auto& [url, query] : cases) {
        SCOPED_TRACE(url);
        const auto reply = curl(program, url);
        EXPECT_EQ(reply.status, 200) << reply.head << program.log();
        EXPECT_TRUE(reply.body.ends_with("/path" + query)) << reply.body;
    }
}

// ----- rule texts that cannot go on the wire -----------------------------------------------------

struct WireTextCase {
    std::string name;
    Json actions;
    // A part of the error text; empty when the rule is taken.
    std::string refusal;
};

Json wire_case_modify_request(Json operation) {
    return Json::array({{{"type", "modify_request"}, {"operations", Json::array({std::move(operation)})}}});
}

Json wire_case_modify_response(Json operation) {
    return Json::array({{{"type", "modify_response"}, {"operations", Json::array({std::move(operation)})}}});
}

// A header text holding CR, LF or NUL, a header name that is not a token and a status without three
// digits are refused when the rule is saved, by either command, and the requests it would have
// matched go on unharmed. Names a rule only looks up are taken as they are.
TEST(RuleRoads, RuleWithTextsThatCannotGoOnTheWireIsRefusedAtSave) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto set_header = [](std::string name, std::string value) {
        return Json{{"type", "set_request_headers"},
                    {"entries", Json::array({{{"key", std::move(name)}, {"value", std::move(value)}}})}};
    };
    const auto content_with = [](const char* key, int status) {
        return Json::array({{{"type", "forward"}, {"subType", "content"}, {"content", "x"}, {key, status}}});
    };
    const std::string line_break = "CR or LF";
    const std::string not_a_token = "is not a valid HTTP header name";
    const std::string bad_status = "is not a three-digit HTTP status";
    const std::vector<WireTextCase> cases = {
        {"value with CR LF", wire_case_modify_request(set_header("X-Inj", "a\r\nX-Smug: injected")),
         line_break},
        {"value with LF", wire_case_modify_request(set_header("X-Inj", "a\nX-Smug: injected")), line_break},
        {"value with NUL", wire_case_modify_request(set_header("X-Inj", std::string("a\0b", 3))), line_break},
        {"name with CR LF", wire_case_modify_request(set_header("X-Smug: injected\r\nX-Inj", "a")),
         line_break},
        {"method with CR LF",
         wire_case_modify_request(
             Json{{"type", "rewrite_request_target"}, {"method", "GET / HTTP/1.1\r\nX: y"}}),
         line_break},
        {"request header name with a space and a colon", wire_case_modify_request(set_header("X Inj:", "a")),
         not_a_token},
        {"empty request header name", wire_case_modify_request(set_header("", "a")), not_a_token},
        {"response header name with a space",
         wire_case_modify_response(Json{{"type", "set_response_headers"},
                                        {"entries", Json::array({{{"key", "X Inj"}, {"value", "a"}}})}}),
         not_a_token},
        {"renamed to a name with a space",
         wire_case_modify_request(
             Json{{"type", "rename_request_headers"},
                  {"entries", Json::array({{{"oldKey", "X-A"}, {"newKey", "X Inj:"}}})}}),
         not_a_token},
        {"response header renamed to a name with a colon",
         wire_case_modify_response(Json{{"type", "rename_response_headers"},
                                        {"entries", Json::array({{{"oldKey", "X-A"}, {"newKey", "X-B:"}}})}}),
         not_a_token},
        {"local answer header name with a space",
         Json::array({{{"type", "forward"},
                       {"subType", "content"},
                       {"content", "x"},
                       {"headers", {{"X Inj:", "a"}}}}}),
         not_a_token},
        {"local answer status 1000", content_with("statusCode", 1000), bad_status},
        {"local answer status 0", content_with("statusCode", 0), bad_status},
        {"missing-file status 1000",
         Json::array({{{"type", "forward"},
                       {"subType", "local_dir"},
                       {"filePath", home.path().string()},
                       {"missingStatusCode", 1000}}}),
         bad_status},
        {"reject status 1000", Json::array({{{"type", "reject"}, {"mode", "response"}, {"status", 1000}}}),
         bad_status},
        {"rewritten status 1000",
         wire_case_modify_response(Json{{"type", "rewrite_response_status"}, {"statusCode", 1000}}),
         bad_status},
        {"removed header name with a space",
         wire_case_modify_request(
             Json{{"type", "remove_request_headers"}, {"keys", Json::array({"X Inj:"})}}),
         ""},
        {"renamed from a name with a space",
         wire_case_modify_request(
             Json{{"type", "rename_request_headers"},
                  {"entries", Json::array({{{"oldKey", "X Old"}, {"newKey", "X-New"}}})}}),
         ""},
        {"network error with status 0",
         Json::array({{{"type", "reject"}, {"mode", "network_error"}, {"status", 0}}}), ""},
    };
    const std::string url = origin.base_url() + "/guarded";
    int taken = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refusal.empty()) {
            const std::string id = "taken-" + std::to_string(++taken);
            EXPECT_EQ(ipc(program, "upsert_forward_rule_config",
                          {{"rule", rule(id, "127.0.0.1", "/elsewhere", c.actions)}})
                          .status,
                      200);
            continue;
        }
        const Json broken = rule("broken", "127.0.0.1", "/guarded", c.actions);
        const auto one = ipc(program, "upsert_forward_rule_config", {{"rule", broken}});
        EXPECT_EQ(one.status, 400) << one.body.dump();
        EXPECT_NE(one.body.get<std::string>().find(c.refusal), std::string::npos) << one.body.dump();
        const auto all = ipc(program, "update_forward_rules_config", {{"rules", Json::array({broken})}});
        EXPECT_EQ(all.status, 400) << all.body.dump();
        EXPECT_NE(all.body.get<std::string>().find("\"broken\""), std::string::npos) << all.body.dump();
    }
    const auto stored = ipc(program, "get_forward_rules_config");
    EXPECT_EQ(stored.body.dump().find("\"broken\""), std::string::npos) << stored.body.dump();
    EXPECT_NE(stored.body.dump().find("\"taken-" + std::to_string(taken) + "\""), std::string::npos);

    const auto reply = curl(program, url);
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    EXPECT_EQ(reply.body, "origin /guarded");
    ASSERT_TRUE(origin.wait_for_requests(1));
    EXPECT_EQ(origin.requests().front().header("X-Smug"), std::nullopt);
    EXPECT_EQ(origin.requests().front().header("X-Inj"), std::nullopt);
}

// ----- delays ----------------------------------------------------------------------------------

struct DelayCase {
    std::string name;
    std::string action;
};

void PrintTo(const DelayCase& c, std::ostream* out) {
    *out << c.name;
}

class Delays : public testing::TestWithParam<DelayCase> {};

TEST_P(Delays, HoldTheExchangeAtLeastThatLong) {
    constexpr int kDelayMs = 400;
    TempHome home;
    ScriptedOrigin origin(origin_says);
    const Json rules =
        Json::array({rule("slow", "127.0.0.1", "/slow/*",
                          Json::array({{{"type", GetParam().action}, {"delayMs", kDelayMs}}}))});
    Program program(home.path(), true, {}, false, rules);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    // An unmatched request first, so that the delay measured below is the rule's alone.
    EXPECT_EQ(curl(program, origin.base_url() + "/fast").status, 200);
    const auto begin = std::chrono::steady_clock::now();
    const auto reply = curl(program, origin.base_url() + "/slow/x");
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(reply.status, 200) << reply.head << program.log();
    EXPECT_EQ(reply.body, "origin /slow/x");
    EXPECT_GE(took, std::chrono::milliseconds(kDelayMs));
}

INSTANTIATE_TEST_SUITE_P(Rules, Delays,
                         testing::Values(DelayCase{"Request", "delay_request"},
                                         DelayCase{"Response", "delay_response"}),
                         [](const testing::TestParamInfo<DelayCase>& case_info) {
                             return case_info.param.name;
                         });

// ----- rules changed while running -------------------------------------------------------------

TEST(RuleRoads, RulesWrittenWhileRunningTakeEffect) {
    TempHome home;
    ScriptedOrigin origin(origin_says);
    Program program(home.path(), true);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    const std::string url = origin.base_url() + "/live";
    EXPECT_EQ(curl(program, url).body, "origin /live");

    const auto answer_until = [&](const std::string& expected) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        std::string body;
        while (std::chrono::steady_clock::now() < deadline) {
            body = curl(program, url).body;
            if (body == expected)
                return body;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return body;
    };
    program.write_forward_rules(Json::array({rule(
        "late", "127.0.0.1", "/live",
        Json::array({{{"type", "forward"}, {"subType", "content"}, {"content", "from the new rule"}}}))}));
    EXPECT_EQ(answer_until("from the new rule"), "from the new rule") << program.log();

    program.write_forward_rules(Json::array());
    EXPECT_EQ(answer_until("origin /live"), "origin /live") << program.log();
}

}  // namespace
