// The application's own outgoing requests, driven through the interface's command channel: the
// request tool straight to an origin and through the proxy, the first-run check, and site icons.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"

namespace {

using namespace kestrow::e2e;
using Json = nlohmann::ordered_json;

Json composed_request(const std::string& url, const Json& proxy = nullptr) {
    return Json{{"params",
                 {{"url", url},
                  {"method", "GET"},
                  {"headers", {{"X-Probe", "1"}}},
                  {"body", nullptr},
                  {"proxy", proxy}}}};
}

std::string origin_answer(const ReceivedRequest& request) {
    if (request.target == "/favicon.ico") {
        return http_answer(200, "OK", "\x89PNG-icon-bytes", {{"Content-Type", "image/png"}});
    }
    return http_answer(200, "OK", "answer for " + request.target, {{"X-Origin", "yes"}});
}

TEST(OutgoingCommands, ComposedRequestsGoDirectlyOrThroughTheProxy) {
    TempHome home;
    ScriptedOrigin origin(origin_answer);
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto direct = ipc(program, "send_request", composed_request(origin.base_url() + "/direct"));
    ASSERT_EQ(direct.status, 200) << direct.body.dump();
    EXPECT_EQ(direct.body["status"], 200);
    EXPECT_EQ(direct.body["status_text"], "OK");
    EXPECT_EQ(direct.body["headers"]["x-origin"], "yes");
    EXPECT_EQ(direct.body["body"], "answer for /direct");
    EXPECT_EQ(direct.body["is_binary"], false);
    EXPECT_TRUE(direct.body["time"].is_number());
    EXPECT_EQ(direct.body["size"], 18.0);
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].header("X-Probe"), "1");

    const auto through =
        ipc(program, "send_request", composed_request(origin.base_url() + "/through", program.proxy_url()));
    ASSERT_EQ(through.status, 200) << through.body.dump() << program.log();
    EXPECT_EQ(through.body["status"], 200);
    EXPECT_EQ(through.body["body"], "answer for /through");
    EXPECT_EQ(through.body["headers"]["x-origin"], "yes");
    EXPECT_TRUE(through.body["time"].is_number());
    // The exchange through the proxy is recorded like any other.
    EXPECT_EQ(
        wait_for_rows(program.database(), "SELECT url, status_code FROM sessions WHERE url LIKE '%/through'"),
        origin.base_url() + "/through|200\n");

    const auto ftp =
        ipc(program, "send_request", composed_request(origin.base_url() + "/never", "ftp://127.0.0.1:21"));
    EXPECT_EQ(ftp.status, 400);
    EXPECT_EQ(ftp.body, "Proxy error: Unsupported proxy scheme 'ftp'. Use http, https, socks5 or socks5h");
    EXPECT_EQ(origin.requests().size(), 2u);

    // The first-run check sends its GET through the proxy the same way.
    const auto check =
        ipc(program, "run_onboarding_curl",
            {{"params",
              {{"host", "127.0.0.1"}, {"port", program.port()}, {"url", origin.base_url() + "/check"}}}});
    ASSERT_EQ(check.status, 200) << check.body.dump();
    EXPECT_EQ(
        check.body,
        Json::parse(
            R"({"success":true,"exit_code":0,"stdout":"answer for /check","stderr":null,"error":null})"));
}

TEST(OutgoingCommands, HttpsThroughTheInterceptingProxyTrustsTheProgramsRoot) {
    TempHome home;
    const auto certificate = make_localhost_certificate(home.path(), "origin");
    ScriptedOrigin origin(origin_answer, certificate);
    const auto trusted = home.path() / "trusted.pem";
    Program program(home.path(), true, trusted);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();
    // The proxy trusts the origin's own certificate, as an installed root would be.
    std::ofstream(trusted) << read_file(program.root_certificate()) << read_file(certificate.certificate);

    const std::string url = "https://localhost:" + std::to_string(origin.port()) + "/secure";
    const auto through = ipc(program, "send_request", composed_request(url, program.proxy_url()));
    ASSERT_EQ(through.status, 200) << through.body.dump() << program.log();
    EXPECT_EQ(through.body["body"], "answer for /secure");
}

TEST(OutgoingCommands, SiteIconIsFetchedOnceAndServedFromTheCache) {
    TempHome home;
    ScriptedOrigin origin(origin_answer);
    const auto cache = home.path() / "cache";
    Program program(home.path(), false, {}, false, Json::array(), {{"XDG_CACHE_HOME", cache.string()}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const auto first =
        ipc(program, "get_domain_favicon", {{"domainOrUrl", origin.base_url() + "/some/page?x=1"}});
    ASSERT_EQ(first.status, 200) << first.body.dump();
    ASSERT_TRUE(first.body.is_string()) << first.body.dump();
    const std::filesystem::path path = first.body.get<std::string>();
    EXPECT_EQ(path.parent_path(), cache / "kestrow" / "domain-favicons");
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(read_file(path), "\x89PNG-icon-bytes");

    const auto second =
        ipc(program, "get_domain_favicon", {{"domainOrUrl", "127.0.0.1:" + std::to_string(origin.port())}});
    EXPECT_EQ(second.body, first.body);
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].target, "/favicon.ico");
}

// Polls until the program reports a waiting breakpoint hit other than `seen`; its id, or empty.
std::string wait_for_retry_hit(const Program& program, const std::string& seen = {}) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        const auto pending = ipc(program, "get_pending_breakpoint_hits");
        if (pending.status == 200 && pending.body.is_array()) {
            for (const auto& hit : pending.body) {
                const auto id = hit.value("hit_id", std::string());
                if (!id.empty() && id != seen)
                    return id;
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return {};
}

// The request tool's parameters for sending a recorded session again, as the session list's retry
// builds them: the stored method, URL and headers, and the stored request body, whatever of it there is.
Json session_retry_request(const Program& program, const std::string& session_id,
                           const std::vector<std::pair<std::string, std::string>>& extra_headers = {}) {
    const auto detail = ipc(program, "get_session_detail", {{"sessionId", session_id}});
    EXPECT_EQ(detail.status, 200) << detail.body.dump();
    const auto body = ipc(program, "get_session_body", {{"sessionId", session_id}, {"bodyType", "Request"}});
    EXPECT_EQ(body.status, 200) << body.body.dump();
    const std::string held = body.status == 200 ? bytes_text(body.body) : std::string();
    Json headers = detail.body.value("request_headers", Json::object());
    for (const auto& [name, value] : extra_headers)
        headers[name] = value;
    return Json{{"params",
                 {{"url", detail.body.value("url", "")},
                  {"method", detail.body.value("method", "")},
                  {"headers", headers},
                  {"body", held.empty() ? Json(nullptr) : Json(held)},
                  {"proxy", program.proxy_url()}}}};
}

// A client that sent half of a POST body and left: the session holds what arrived of the body, if
// anything. Sending it again sends the body held with a length that matches it, so the origin
// answers at once; and sent again through a breakpoint, the request stops there.
TEST(OutgoingCommands, ARequestWhoseClientLeftMidBodyIsSentAgainWithTheBodyHeld) {
    namespace asio = boost::asio;
    TempHome home;
    ScriptedOrigin origin([](const ReceivedRequest& request) {
        return http_answer(200, "OK", "got " + std::to_string(request.body.size()) + " bytes");
    });
    Program program(home.path(), false);
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string url = origin.base_url() + "/upload";
    {
        asio::io_context io;
        asio::ip::tcp::socket client(io);
        client.connect({asio::ip::address_v4::loopback(), program.port()});
        const std::string half =
            "POST " + url + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(origin.port()) +
            "\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\n" + std::string(50, 'h');
        asio::write(client, asio::buffer(half));
        // Gone once the proxy has reached the origin with it (or has not within a while).
        for (int i = 0; i < 100 && origin.connections() == 0; ++i)
            std::this_thread::sleep_for(20ms);
    }
    const auto id = wait_for_rows(
        program.database(), "SELECT id FROM sessions WHERE state = 'completed' AND url = '" + url + "'");
    ASSERT_FALSE(id.empty()) << program.log();
    const std::string session_id = id.substr(0, id.find('\n'));
    EXPECT_TRUE(origin.requests().empty()) << "the cut request never reached the origin whole";

    const auto again = ipc(program, "send_request", session_retry_request(program, session_id));
    ASSERT_EQ(again.status, 200) << again.body.dump() << program.log();
    EXPECT_EQ(again.body["status"], 200) << again.body.dump();
    ASSERT_EQ(origin.requests().size(), 1u) << program.log();
    const auto seen = origin.requests().front();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Content-Length"), std::to_string(seen.body.size()));
    EXPECT_EQ(seen.header("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(again.body["body"], "got " + std::to_string(seen.body.size()) + " bytes");

    // Once more through a breakpoint that only this repeat matches, on its request and its answer.
    const std::string mark = "retry-mark-1";
    Json pause =
        rule("retry-pause", "127.0.0.1", "/upload",
             Json::array({{{"type", "breakpoint"}, {"mode", "both"}, {"timeoutSec", 60}},
                          {{"type", "modify_request"},
                           {"operations", Json::array({{{"type", "remove_request_headers"},
                                                        {"keys", Json::array({"x-retry-mark"})}}})}}}));
    pause["match"]["method"] = {{"type", "single"}, {"value", "POST"}};
    pause["match"]["headers"] = {{"x-retry-mark", {{"type", "exact"}, {"value", mark}}}};
    ASSERT_EQ(ipc(program, "upsert_forward_rule_config", {{"rule", pause}}).status, 200);
    const Json paused_request = session_retry_request(program, session_id, {{"x-retry-mark", mark}});
    auto paused =
        std::async(std::launch::async, [&] { return ipc(program, "send_request", paused_request); });
    const auto request_hit = wait_for_retry_hit(program);
    ASSERT_FALSE(request_hit.empty()) << program.log();
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(
        ipc(program, "resolve_breakpoint", {{"decision", {{"hit_id", request_hit}, {"action", "continue"}}}})
            .status,
        200);
    const auto answer_hit = wait_for_retry_hit(program, request_hit);
    ASSERT_FALSE(answer_hit.empty()) << program.log();
    EXPECT_EQ(
        ipc(program, "resolve_breakpoint", {{"decision", {{"hit_id", answer_hit}, {"action", "continue"}}}})
            .status,
        200);
    const auto through = paused.get();
    ASSERT_EQ(through.status, 200) << through.body.dump() << program.log();
    EXPECT_EQ(through.body["status"], 200);
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.requests()[1].header("x-retry-mark"), std::nullopt);
    EXPECT_EQ(origin.requests()[1].header("Content-Length"),
              std::to_string(origin.requests()[1].body.size()));
}

// A fake browser first on the program's PATH records the argument vector the program starts it with.
TEST(OutgoingCommands, BrowserStartsWithAProfileOfItsOwnThroughTheProxy) {
    TempHome home;
    const auto bin = home.path() / "fake-bin";
    std::filesystem::create_directories(bin);
    const auto record = home.path() / "chrome-argv";
    std::ofstream(bin / "google-chrome")
        << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << ".tmp'\n"
        << "mv '" << record.string() << ".tmp' '" << record.string() << "'\n";
    std::filesystem::permissions(bin / "google-chrome", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    Program program(home.path(), false, {}, false, Json::array(),
                    {{"PATH", bin.string() + ":" + (path != nullptr ? path : "/usr/bin:/bin")}});
    ASSERT_TRUE(program.wait_for_log("Setup: end")) << program.log();

    const std::string proxy = "127.0.0.1:" + std::to_string(program.port());
    const auto launched =
        ipc(program, "launch_chrome", {{"params", {{"profile", "Work"}, {"proxy_server", proxy}}}});
    ASSERT_EQ(launched.status, 200) << launched.body.dump();
    EXPECT_EQ(
        launched.body,
        Json::parse(
            R"({"success":true,"message":null,"error":null,"copyable":null,"code":null,"metadata":null})"));
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    const auto profile = home.path() / ".kestrow" / "chrome-profiles" / "Work";
    EXPECT_EQ(read_file(record),
              "--user-data-dir=" + profile.string() + "\n--proxy-server=" + proxy +
                  "\n--no-first-run\n--no-default-browser-check\n--disable-background-networking\n"
                  "--disable-sync\n--disable-features=ChromeWhatsNewUI,SidePanelPinning\n"
                  "--component-updater=url-source=http://updates.localhost:0\n"
                  "--check-for-update-interval=31536000\n--\nhttps://check.kestrow.test\n");
    EXPECT_TRUE(std::filesystem::is_directory(profile));
}

}  // namespace
