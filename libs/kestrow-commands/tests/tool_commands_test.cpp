#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

#include "kestrow/commands/router_factory.hpp"
#include "kestrow/test_support/temp_dir.hpp"
#include "kestrow/utils/testing/fake_path.hpp"
#include "kestrow/utils/url_credentials.hpp"
#include "outgoing/favicon_cache.hpp"
#include "outgoing/network_info.hpp"
#include "outgoing/request_composer.hpp"
#include "outgoing_test_origin.hpp"
#include "router_test_support.hpp"

namespace kestrow::commands {
namespace {

using testing::error_of;
using testing::invoke;
using testing::value_of;

// A router without application state: none of the tool commands needs it.
class ToolRouter {
  public:
    ToolRouter()
        : router(make_command_router(RouterEnvironment{runtime_.io().get_executor(), nullptr, nullptr, {}})) {
    }

    utils::Json value(std::string command, utils::Json args) {
        const auto answer = invoke(*router, std::move(command), Payload(std::move(args)));
        EXPECT_TRUE(value_of(answer).has_value()) << error_of(answer);
        return value_of(answer).value_or(utils::Json());
    }
    std::string error(std::string command, utils::Json args) {
        return error_of(invoke(*router, std::move(command), Payload(std::move(args))));
    }

  private:
    testing::TestRuntime runtime_;

  public:
    std::unique_ptr<CommandRouter> router;
};

template <class Row>
std::string tool_row_name(const ::testing::TestParamInfo<Row>& row) {
    std::string name = row.param.what;
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

// --- body decoding ----------------------------------------------------------------------------------

struct DecodeRow {
    const char* what;
    const char* encoding;
    std::initializer_list<int> body;
    const char* decoded;  // nullptr: the call fails
    const char* error = "";
};

const std::initializer_list<int> kHelloText = {104, 101, 108, 108, 111, 32, 107,
                                               101, 115, 116, 114, 111, 119};

const DecodeRow kDecodeRows[] = {
    {"identity returns the bytes unchanged", "identity", kHelloText, "hello kestrow"},
    {"gzip",
     "gzip",
     {31, 139, 8,  0,  0,   0,  0, 0, 2,  3,   203, 72,  205, 201, 201, 87, 200,
      78, 45,  46, 41, 202, 47, 7, 0, 96, 156, 26,  240, 13,  0,   0,   0},
     "hello kestrow"},
    {"deflate as a zlib stream",
     "deflate",
     {120, 156, 203, 72, 205, 201, 201, 87, 200, 78, 45, 46, 41, 202, 47, 7, 0, 35, 217, 5, 68},
     "hello kestrow"},
    {"deflate as a raw stream",
     "deflate",
     {203, 72, 205, 201, 201, 87, 200, 78, 45, 46, 41, 202, 47, 7, 0},
     "hello kestrow"},
    {"brotli", "brotli", {11, 2, 128, 104, 101, 108, 108, 111, 3}, "hello"},
    {"gzip of bytes that are not gzip", "gzip", kHelloText, nullptr,
     "Invalid HTTP response: Failed to decompress gzip: "},
};

class DecompressContentTable : public ::testing::TestWithParam<DecodeRow> {};

TEST_P(DecompressContentTable, DecodesOrAnswersTheDecodersText) {
    const DecodeRow& row = GetParam();
    ToolRouter tools;
    utils::Json args = {{"body", utils::Json::array()}, {"encoding", row.encoding}};
    for (const int b : row.body) {
        args["body"].push_back(b);
    }
    if (row.decoded == nullptr) {
        EXPECT_TRUE(tools.error("decompress_content", args).starts_with(row.error))
            << tools.error("decompress_content", args);
        return;
    }
    utils::Json expected = utils::Json::array();
    for (const char c : std::string_view(row.decoded)) {
        expected.push_back(static_cast<int>(c));
    }
    EXPECT_EQ(tools.value("decompress_content", args), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, DecompressContentTable, ::testing::ValuesIn(kDecodeRows),
                         tool_row_name<DecodeRow>);

// --- network information --------------------------------------------------------------------------

TEST(NetworkInformation, IpOutputGivesNamedEntriesWithFlags) {
    const auto entries = outgoing::parse_ip_addr_output(
        "1: lo: <LOOPBACK,UP> mtu 65536\n    inet 127.0.0.1/8 scope host lo\n    inet6 ::1/128 scope host\n"
        "2: en0: <BROADCAST,MULTICAST,UP> mtu 1500\r\n    inet 192.168.1.20/24 brd 192.168.1.255 scope "
        "global en0\n"
        "    inet6 fe80::1c2:3ff:fe04:506/64 scope link\n    inet notanaddress/24\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "lo");
    EXPECT_TRUE(entries[0].is_loopback);
    EXPECT_TRUE(entries[1].is_loopback);
    EXPECT_TRUE(entries[1].is_ipv6);
    EXPECT_EQ(entries[2].name, "en0");
    EXPECT_EQ(entries[2].ip, "192.168.1.20");
    EXPECT_FALSE(entries[2].is_loopback || entries[2].is_link_local);
    EXPECT_TRUE(entries[3].is_link_local);
    EXPECT_EQ(outgoing::lan_ip_of(entries), "192.168.1.20");
}

TEST(NetworkInformation, IfconfigOutputDropsScopesAndAddrPrefixes) {
    const auto entries = outgoing::parse_ifconfig_output(
        "lo0: flags=8049<UP,LOOPBACK>\n\tinet 127.0.0.1 netmask 0xff000000\n\tinet addr:127.0.0.2 "
        "Mask:255.0.0.0\n"
        "en0: flags=8863<UP>\n\tinet6 fe80::1%en0 prefixlen 64 scopeid 0x4\n\tinet 169.254.3.4 netmask "
        "0xffff0000\n");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "lo0");
    EXPECT_TRUE(entries[0].is_loopback);
    EXPECT_EQ(entries[1].ip, "127.0.0.2");
    EXPECT_EQ(entries[2].name, "en0");
    EXPECT_EQ(entries[2].ip, "fe80::1");
    EXPECT_TRUE(entries[2].is_ipv6 && entries[2].is_link_local);
    EXPECT_TRUE(entries[3].is_link_local);
    EXPECT_EQ(outgoing::lan_ip_of(entries), "127.0.0.1");
    const auto info = outgoing::network_info_json(entries);
    EXPECT_TRUE(info["lan_ipv4"].is_null());
    EXPECT_TRUE(info["lan_ipv6"].is_null());
}

TEST(NetworkInformation, CommandsReadTheIpTool) {
    utils::testing_support::FakePath fakes;
    fakes.add_tool("ip", {"2: en0: <UP> mtu 1500\n    inet 10.1.2.3/16 brd 10.1.255.255 scope global en0\n"
                          "    inet6 2001:db8::5/64 scope global\n"});
    ToolRouter tools;
    const auto interfaces = tools.value("get_network_interfaces", utils::Json::object());
    EXPECT_EQ(interfaces, utils::Json::parse(R"([
        {"name":"en0","ip":"10.1.2.3","ip_type":"IPv4","is_loopback":false,"is_link_local":false},
        {"name":"en0","ip":"2001:db8::5","ip_type":"IPv6","is_loopback":false,"is_link_local":false}])"));
    const auto info = tools.value("get_network_info", utils::Json::object());
    EXPECT_EQ(info["lan_ipv4"], "10.1.2.3");
    EXPECT_EQ(info["lan_ipv6"], "2001:db8::5");
    EXPECT_EQ(info["interfaces"], interfaces);
    EXPECT_EQ(tools.value("get_lan_ip", utils::Json::object()), "10.1.2.3");
    EXPECT_EQ(fakes.calls("ip").front(), (std::vector<std::string>{"ip", "addr"}));
}

// --- the request composer -------------------------------------------------------------------------

utils::Json composed(std::string url, std::string method = "GET", utils::Json extra = utils::Json::object()) {
    utils::Json params = {
        {"url", std::move(url)}, {"method", std::move(method)}, {"headers", utils::Json::object()}};
    params.update(extra);
    return utils::Json{{"params", params}};
}

TEST(RequestComposer, AnswersStatusHeadersBodyAndTimingWithoutFollowingRedirects) {
    testing::OutgoingTestOrigin origin([](const testing::OriginRequest& request) -> std::string {
        if (request.head.starts_with("GET /moved ")) {
            return "HTTP/1.1 301 Whatever\r\nLocation: ftp://example.test/x\r\nContent-Length: "
                   "5\r\n\r\nmoved";
        }
        if (request.head.starts_with("GET /zip ")) {
            return std::string("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n") +
                   std::string("\x1f\x8b\x08\x00", 4);
        }
        if (request.head.starts_with("GET /odd ")) {
            return "HTTP/1.1 599 Odd\r\nX-Dup: one\r\nx-dup: two\r\nX-Bin: caf\xc3\xa9\r\nContent-Length: "
                   "0\r\n\r\n";
        }
        return "HTTP/1.1 200 Fine\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(request.body.size() + 3) + "\r\n\r\nok:" + request.body;
    });
    ToolRouter tools;
    const auto plain = tools.value(
        "send_request",
        composed(origin.base_url() + "/echo", "put", {{"headers", {{"X-Test", "1"}}}, {"body", "data"}}));
    EXPECT_EQ(plain["status"], 200);
    EXPECT_EQ(plain["status_text"], "OK");
    EXPECT_EQ(plain["headers"]["content-type"], "text/plain");
    EXPECT_EQ(plain["body"], "ok:data");
    EXPECT_TRUE(plain["body_base64"].is_null());
    EXPECT_EQ(plain["is_binary"], false);
    EXPECT_TRUE(plain["time"].is_number_float());
    EXPECT_EQ(plain["size"], 7.0);
    const auto sent = origin.requests().front();
    EXPECT_TRUE(sent.head.starts_with("put /echo HTTP/1.1\r\n")) << sent.head;
    EXPECT_NE(sent.head.find("x-test: 1\r\n"), std::string::npos) << sent.head;
    EXPECT_NE(sent.head.find("accept: */*\r\n"), std::string::npos) << sent.head;
    EXPECT_EQ(sent.head.find("User-Agent"), std::string::npos) << sent.head;
    EXPECT_EQ(sent.head.find("Content-Type"), std::string::npos) << sent.head;

    const auto moved = tools.value("send_request", composed(origin.base_url() + "/moved"));
    EXPECT_EQ(moved["status"], 301);
    EXPECT_EQ(moved["status_text"], "Moved Permanently");
    EXPECT_EQ(moved["body"], "moved");

    const auto zipped = tools.value("send_request", composed(origin.base_url() + "/zip"));
    EXPECT_EQ(zipped["is_binary"], true);
    EXPECT_EQ(zipped["body"], "[Binary data, 4 bytes]");
    EXPECT_EQ(zipped["body_base64"], "H4sIAA==");

    const auto odd = tools.value("send_request", composed(origin.base_url() + "/odd"));
    EXPECT_EQ(odd["status_text"], "Unknown");
    EXPECT_EQ(odd["headers"]["x-dup"], "two");
    EXPECT_FALSE(odd["headers"].contains("x-bin"));
    EXPECT_EQ(odd["body"], "");
    EXPECT_EQ(odd["size"], 0.0);
}

TEST(RequestComposer, ABase64BodyIsSentAsItsBytes) {
    testing::OutgoingTestOrigin origin([](const testing::OriginRequest& request) -> std::string {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(request.body.size()) + "\r\n\r\n" +
               request.body;
    });
    ToolRouter tools;
    // 0x00 0xff 0xfe 'A': not UTF-8, so it could not travel as a JSON text.
    const auto answer = tools.value(
        "send_request",
        composed(origin.base_url() + "/bytes", "POST", {{"body", "ignored"}, {"body_base64", "AP/+QQ=="}}));
    EXPECT_EQ(answer["body_base64"], "AP/+QQ==");
    EXPECT_EQ(origin.requests().front().body, std::string("\x00\xff\xfe"
                                                          "A",
                                                          4));

    const std::string error =
        tools.error("send_request", composed(origin.base_url() + "/bytes", "POST", {{"body_base64", "@@"}}));
    EXPECT_TRUE(error.starts_with("Invalid body_base64: ")) << error;
    EXPECT_EQ(origin.requests().size(), 1U);
}

TEST(RequestComposer, ABodyOverTheMemoryCapIsDroppedButTheHeadIsAnswered) {
    constexpr std::size_t over_cap = 32 * 1024 * 1024 + 1;
    testing::OutgoingTestOrigin origin([](const testing::OriginRequest&) {
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(over_cap) + "\r\n\r\n" +
               std::string(over_cap, 'x');
    });
    ToolRouter tools;
    const auto answer = tools.value("send_request", composed(origin.base_url() + "/big"));
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["body"], "");
    EXPECT_EQ(answer["size"], 0.0);
}

// A caller that waits longer than the usual 30 s (a repeat held at a breakpoint) says how long; the
// limit given is the one that ends a request left unanswered.
TEST(RequestComposer, TheGivenTimeLimitEndsTheRequest) {
    std::promise<void> release;
    auto released = release.get_future().share();
    testing::OutgoingTestOrigin origin([released](const testing::OriginRequest&) {
        released.wait_for(std::chrono::seconds(60));
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    });
    ToolRouter tools;
    const std::string error =
        tools.error("send_request", composed(origin.base_url() + "/held", "GET", {{"timeout_secs", 1}}));
    release.set_value();
    // curl names the limit that passed: one second, not the usual thirty.
    const auto at = error.find("Operation timed out after ");
    ASSERT_NE(at, std::string::npos) << error;
    const auto waited_ms =
        std::stoul(error.substr(at + std::string_view("Operation timed out after ").size()));
    EXPECT_LT(waited_ms, 30000U) << error;

    for (const int refused : {0, 601}) {
        EXPECT_EQ(tools.error("send_request",
                              composed(origin.base_url() + "/held", "GET", {{"timeout_secs", refused}})),
                  "Invalid timeout_secs: must be 1-600 seconds");
    }
}

struct ComposerErrorRow {
    const char* what;
    const char* method;
    const char* proxy;  // nullptr: direct
    const char* error;  // the whole text, or its start when ending in "…"
};

const ComposerErrorRow kComposerErrorRows[] = {
    {"empty proxy", "GET", "  ", "Proxy error: Proxy URL cannot be empty"},
    {"ftp proxy", "GET", "ftp://127.0.0.1:21",
     "Proxy error: Unsupported proxy scheme 'ftp'. Use http, https, socks5 or socks5h"},
    {"unparseable proxy", "GET", "http://[nope", "Proxy error: Invalid proxy URL 'http://[nope': …"},
    {"empty method", "", nullptr, "Invalid HTTP method: …"},
    {"method with a space", "GE T", nullptr, "Invalid HTTP method: …"},
};

class ComposerErrorTable : public ::testing::TestWithParam<ComposerErrorRow> {};

TEST_P(ComposerErrorTable, AnswersTheErrorText) {
    const auto& row = GetParam();
    ToolRouter tools;
    utils::Json extra = utils::Json::object();
    if (row.proxy != nullptr) {
        extra["proxy"] = row.proxy;
    }
    const std::string error = tools.error("send_request", composed("http://127.0.0.1:9/", row.method, extra));
    std::string expected = row.error;
    if (expected.ends_with("…")) {
        expected.resize(expected.size() - std::string_view("…").size());
        EXPECT_TRUE(error.starts_with(expected)) << error;
    } else {
        EXPECT_EQ(error, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ComposerErrorTable, ::testing::ValuesIn(kComposerErrorRows),
                         tool_row_name<ComposerErrorRow>);

TEST(RequestComposer, ConnectionFailuresNameTheUrlAndTheMaskedProxy) {
    const auto port = test_support::free_port_run(1);
    ToolRouter tools;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string error = tools.error(
        "send_request",
        composed(url, "GET", {{"proxy", "SOCKS5H://user:secret@127.0.0.1:" + std::to_string(port)}}));
    EXPECT_TRUE(error.starts_with("Failed to send request: ")) << error;
    EXPECT_TRUE(
        error.ends_with(". URL: " + url + ", Proxy: socks5h://****:****@127.0.0.1:" + std::to_string(port)))
        << error;
    EXPECT_EQ(error.find("secret"), std::string::npos);
    const std::string scheme_error = tools.error("send_request", composed("file:///etc/passwd"));
    EXPECT_TRUE(scheme_error.starts_with("Failed to send request: ")) << scheme_error;
}

TEST(RequestComposer, ProxyUrlsAreNormalisedAndMasked) {
    const auto bare = outgoing::normalize_proxy_url(" 127.0.0.1:8800 ");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->url, "http://127.0.0.1:8800/");
    EXPECT_TRUE(bare->scheme_added);
    const auto socks = outgoing::normalize_proxy_url("SOCKS5H://u:p@localhost:1080");
    ASSERT_TRUE(socks.has_value());
    EXPECT_EQ(socks->scheme, "socks5h");
    EXPECT_EQ(socks->masked_url, "socks5h://****:****@localhost:1080");
    EXPECT_EQ(utils::mask_url_credentials("http://only@h:1/"), "http://****@h:1/");
}

// --- the favicon cache ---------------------------------------------------------------------------

TEST(FaviconCache, KeysFollowTheHostAndPort) {
    const auto bare = outgoing::normalize_favicon_request("Example.COM");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->url, "https://example.com/favicon.ico");
    for (const char* same :
         {"https://example.com/a/b?q=1#f", "HTTP://EXAMPLE.COM", "https://example.com:443/x"}) {
        EXPECT_EQ(outgoing::normalize_favicon_request(same)->cache_key, bare->cache_key) << same;
    }
    EXPECT_EQ(bare->cache_key, "5ababd603b22780302dd8d83498e5172");  // MD5 of "example.com"
    EXPECT_NE(outgoing::normalize_favicon_request("example.com:8443")->cache_key, bare->cache_key);
    EXPECT_FALSE(outgoing::normalize_favicon_request("ftp://example.com").has_value());
    EXPECT_FALSE(outgoing::normalize_favicon_request("   ").has_value());
}

TEST(FaviconCache, ExtensionsComeFromTheContentType) {
    EXPECT_EQ(outgoing::infer_extension_from_content_type(std::nullopt), "ico");
    EXPECT_EQ(outgoing::infer_extension_from_content_type("image/png; charset=x"), "png");
    EXPECT_EQ(outgoing::infer_extension_from_content_type("IMAGE/SVG+XML"), "svg");
    EXPECT_EQ(outgoing::infer_extension_from_content_type("image/tiff"), "tiff");
    EXPECT_EQ(outgoing::infer_extension_from_content_type("image/foo+xml"), "foo");
    EXPECT_EQ(outgoing::infer_extension_from_content_type("text/html"), std::nullopt);
    EXPECT_EQ(outgoing::infer_extension_from_content_type("image/a/b"), std::nullopt);
    EXPECT_EQ(outgoing::infer_extension_from_content_type("image/.."), std::nullopt);
}

TEST(FaviconCache, IconIsFetchedOnceAndFailuresAreRemembered) {
    test_support::TempDir cache;
    test_support::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
    std::atomic<int> size{524288};
    testing::OutgoingTestOrigin origin([&size](const testing::OriginRequest& request) -> std::string {
        if (request.head.find("Host: 127.0.0.1:") == std::string::npos) {
            return "HTTP/1.1 400 Bad\r\nContent-Length: 0\r\n\r\n";
        }
        if (request.head.starts_with("GET /favicon.ico ")) {
            return "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                   std::to_string(size.load()) + "\r\n\r\n" +
                   std::string(static_cast<std::size_t>(size.load()), 'p');
        }
        return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    });
    ToolRouter tools;
    const std::string site = "http://127.0.0.1:" + std::to_string(origin.port()) + "/page";
    const auto first = tools.value("get_domain_favicon", {{"domainOrUrl", site}});
    ASSERT_TRUE(first.is_string());
    const std::filesystem::path path = first.get<std::string>();
    EXPECT_EQ(path.parent_path(), cache.path() / "kestrow" / "domain-favicons");
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(std::filesystem::file_size(path), 524288u);
    EXPECT_EQ(tools.value("get_domain_favicon", {{"domainOrUrl", site}}), first);
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

    // One byte over the limit: no icon, and the site is not asked again for a while.
    std::filesystem::remove(path);
    size = 524289;
    EXPECT_TRUE(tools.value("get_domain_favicon", {{"domainOrUrl", site}}).is_null());
    EXPECT_TRUE(tools.value("get_domain_favicon", {{"domainOrUrl", site}}).is_null());
    EXPECT_EQ(origin.requests().size(), 2u);
    EXPECT_TRUE(tools.value("get_domain_favicon", {{"domainOrUrl", "ftp://127.0.0.1/"}}).is_null());
}

struct FaviconFetchRow {
    const char* what;
    int redirects;             // hops before the icon
    const char* content_type;  // nullptr: no Content-Type
    const char* extension;     // nullptr: no icon
};

const FaviconFetchRow kFaviconFetchRows[] = {
    {"no content type is an ico", 0, nullptr, "ico"},
    {"png with parameters", 0, "image/png; q=1", "png"},
    {"html is not an icon", 0, "text/html", nullptr},
    {"five redirects are followed", 5, "image/gif", "gif"},
    {"a sixth redirect fails", 6, "image/gif", nullptr},
};

class FaviconFetchTable : public ::testing::TestWithParam<FaviconFetchRow> {};

TEST_P(FaviconFetchTable, StoresOrRefusesTheAnswer) {
    const auto& row = GetParam();
    test_support::TempDir cache;
    test_support::ScopedEnv cache_env{"XDG_CACHE_HOME", cache.path().string()};
    testing::OutgoingTestOrigin origin([&row](const testing::OriginRequest& request) -> std::string {
        int hop = 0;
        if (std::sscanf(request.head.c_str(), "GET /hop/%d ", &hop) != 1 &&
            !request.head.starts_with("GET /favicon.ico ")) {
            return "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        if (hop < row.redirects) {
            return "HTTP/1.1 302 Found\r\nLocation: /hop/" + std::to_string(hop + 1) +
                   "\r\nContent-Length: 0\r\n\r\n";
        }
        const std::string type =
            row.content_type != nullptr ? std::string("Content-Type: ") + row.content_type + "\r\n" : "";
        return "HTTP/1.1 200 OK\r\n" + type + "Content-Length: 4\r\n\r\nicon";
    });
    // The failure memory is process-wide: a port used by an earlier row starts clean.
    outgoing::clear_failure_cache(outgoing::normalize_favicon_request(origin.base_url())->cache_key);
    ToolRouter tools;
    const auto answer = tools.value("get_domain_favicon", {{"domainOrUrl", origin.base_url()}});
    if (row.extension == nullptr) {
        EXPECT_TRUE(answer.is_null()) << answer.dump();
        const auto asked = origin.requests().size();
        EXPECT_TRUE(tools.value("get_domain_favicon", {{"domainOrUrl", origin.base_url()}}).is_null());
        EXPECT_EQ(origin.requests().size(), asked) << "a failed site is not asked again at once";
        return;
    }
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    EXPECT_EQ(std::filesystem::path(answer.get<std::string>()).extension(), std::string(".") + row.extension);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaviconFetchTable, ::testing::ValuesIn(kFaviconFetchRows),
                         tool_row_name<FaviconFetchRow>);

TEST(FaviconCache, PersistReplacesTheOldFileOfTheKey) {
    test_support::TempDir dir;
    const std::string key = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(outgoing::persist_favicon(dir.path(), key, "ico", "old").has_value());
    const auto stored = outgoing::persist_favicon(dir.path(), key, "png", "new");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, dir.path() / (key + ".png"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_EQ(outgoing::find_cached_favicon(dir.path(), key).value(), std::optional(*stored));
}

}  // namespace
}  // namespace kestrow::commands
