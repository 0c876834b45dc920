#include <gtest/gtest.h>

#include <string>

#include "kestrow/core/close_reason.hpp"
#include "kestrow/core/dns_result.hpp"
#include "kestrow/core/proxy_info.hpp"
#include "kestrow/core/request_info.hpp"
#include "kestrow/core/response_info.hpp"
#include "kestrow/core/session_final_info.hpp"
#include "kestrow/core/session_phase.hpp"
#include "kestrow/core/tls_info.hpp"

namespace kestrow::core {
namespace {

using utils::to_json_text;

TEST(RequestInfoJson, WritesAllTenKeysWithNulls) {
    RequestInfo request;
    request.method = "GET";
    request.url = "http://a.test/";
    EXPECT_EQ(
        to_json_text(request),
        R"({"method":"GET","url":"http://a.test/","headers":{},"http_version":null,"body_size":null,)"
        R"("body_truncated":false,"content_length":null,"body_storage":null,"body_type":null,"body":null})");
}

TEST(RequestInfoJson, WritesBodyAsByteValuesAndHeadersInMapOrder) {
    RequestInfo request;
    request.method = "POST";
    request.url = "http://a.test/x";
    request.headers = {{"b", "2"}, {"a", "1"}};
    request.http_version = "HTTP/1.1";
    request.body_size = 3;
    request.body = std::vector<std::uint8_t>{'a', 'b', 'c'};
    request.body_storage = "memory";
    request.body_type = "text";
    request.content_length = 3;
    EXPECT_EQ(
        to_json_text(request),
        R"({"method":"POST","url":"http://a.test/x","headers":{"a":"1","b":"2"},"http_version":"HTTP/1.1",)"
        R"("body_size":3,"body_truncated":false,"content_length":3,"body_storage":"memory","body_type":"text",)"
        R"("body":[97,98,99]})");
}

TEST(ResponseInfoJson, UnreportedFlagsAreNullNotFalse) {
    ResponseInfo response;
    EXPECT_EQ(to_json_text(response),
              R"({"status_code":0,"status_message":null,"headers":{},"set_cookies":[],"http_version":null,)"
              R"("body_size":null,"body_truncated":false,"content_length":null,"body_storage":null,)"
              R"("body_type":null,"body":null,"is_streaming":null,"response_cancelled":null,"ssl":null})");
}

TEST(ResponseInfoJson, WritesTheTunnelState) {
    ResponseInfo response;
    response.status_code = 200;
    response.set_cookies = {"a=1", "b=2"};
    response.is_streaming = false;
    response.response_cancelled = true;
    response.ssl = ResponseSslInfo{true, SslInterceptReason::DomainNotEnabled, "a.test", "10.0.0.2",
                                   SslClientScope::Lan};
    const std::string text = to_json_text(response);
    EXPECT_NE(text.find(R"("set_cookies":["a=1","b=2"])"), std::string::npos);
    EXPECT_NE(text.find(R"("is_streaming":false,"response_cancelled":true,)"), std::string::npos);
    EXPECT_NE(text.find(R"("ssl":{"encrypted":true,"reason":"domain_not_enabled","domain":"a.test",)"
                        R"("client_ip":"10.0.0.2","client_scope":"lan"})"),
              std::string::npos);
}

TEST(ResponseInfoJson, InvalidUtf8FromTheWireIsReplaced) {
    ResponseInfo response;
    response.headers = {{"x", std::string("a\xff"
                                          "b")}};
    EXPECT_NE(to_json_text(response).find("\"x\":\"a\xEF\xBF\xBD"
                                          "b\""),
              std::string::npos);
}

TEST(SslStorageTexts, RoundTripAndRefuseOtherTexts) {
    EXPECT_EQ(ssl_reason_to_storage(SslInterceptReason::RootCaNotTrusted), "root_ca_not_trusted");
    EXPECT_EQ(ssl_reason_to_storage(std::nullopt), std::nullopt);
    EXPECT_EQ(ssl_reason_from_storage(std::string("unknown")), SslInterceptReason::Unknown);
    EXPECT_EQ(ssl_reason_from_storage(std::string("Unknown")), std::nullopt);
    EXPECT_EQ(ssl_reason_from_storage(std::nullopt), std::nullopt);
    EXPECT_EQ(ssl_client_scope_to_storage(SslClientScope::Local), "local");
    EXPECT_EQ(ssl_client_scope_from_storage(std::string("lan")), SslClientScope::Lan);
    EXPECT_EQ(ssl_client_scope_from_storage(std::string("LAN")), std::nullopt);
}

TEST(TlsInfoJson, OnlyDurationsWritesEightKeysAndReadsBack) {
    TlsInfo info;
    info.handshake_duration_ms = 5;
    info.handshake_without_mitm_duration_ms = 3;
    const std::string text = to_json_text(info);
    EXPECT_EQ(
        text,
        R"({"sni":null,"alpn":null,"handshake_duration_ms":5,"handshake_started_at_ms":null,)"
        R"("handshake_completed_at_ms":null,"handshake_without_mitm_duration_ms":3,"client":null,"server":null})");
    const auto read = read_tls_info_json(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, info);
}

TEST(TlsInfoJson, FullRecordRoundTrips) {
    TlsInfo info;
    info.sni = "a.test";
    info.alpn = "h2";
    info.handshake_duration_ms = 12;
    info.handshake_started_at_ms = 1000;
    info.handshake_completed_at_ms = 1012;
    info.handshake_without_mitm_duration_ms = 4;
    info.client = TlsConnectionInfo{"TLSv1_3", "TLS13_AES_128_GCM_SHA256", "h2", {}};
    info.server = TlsConnectionInfo{"TLSv1_2", "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "http/1.1", {"cert"}};
    const auto read = read_tls_info_json(to_json_text(info));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, info);
    EXPECT_NE(to_json_text(info).find(R"("client":{"version":"TLSv1_3","cipher":"TLS13_AES_128_GCM_SHA256",)"
                                      R"("alpn":"h2","peer_certificates":[]})"),
              std::string::npos);
}

struct TlsReadRow {
    const char* name;
    const char* text;
    const char* error;  // empty: must succeed
};

class TlsInfoReading : public ::testing::TestWithParam<TlsReadRow> {};

TEST_P(TlsInfoReading, Row) {
    const auto read = read_tls_info_json(GetParam().text);
    if (std::string(GetParam().error).empty()) {
        EXPECT_TRUE(read) << read.error();
    } else {
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), GetParam().error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TlsInfoReading,
    ::testing::Values(
        TlsReadRow{"two_durations", R"({"handshake_duration_ms":5,"handshake_without_mitm_duration_ms":3})",
                   ""},
        TlsReadRow{"missing_mitm_duration", R"({"handshake_duration_ms":5})",
                   "missing field `handshake_without_mitm_duration_ms`"},
        TlsReadRow{
            "repeated_member",
            R"({"handshake_duration_ms":5,"handshake_duration_ms":6,"handshake_without_mitm_duration_ms":3})",
            "duplicate field `handshake_duration_ms`"},
        TlsReadRow{"unknown_member_in_client",
                   R"({"handshake_duration_ms":1,"handshake_without_mitm_duration_ms":1,"client":{"zzz":1}})",
                   ""},
        TlsReadRow{"array_of_eight", R"([null,null,1,null,null,2,null,null])", ""},
        TlsReadRow{"short_array", R"([null,null,1])",
                   "invalid length 3, expected struct TlsInfo with 8 elements"},
        TlsReadRow{"not_a_record", R"("x")", "invalid type: string \"x\", expected struct TlsInfo"},
        TlsReadRow{"client_short_array",
                   R"({"handshake_duration_ms":1,"handshake_without_mitm_duration_ms":1,)"
                   R"("client":["TLSv1_3"]})",
                   "invalid length 1, expected struct TlsConnectionInfo with 4 elements"},
        TlsReadRow{"client_not_a_record",
                   R"({"handshake_duration_ms":1,"handshake_without_mitm_duration_ms":1,)"
                   R"("client":5})",
                   "invalid type: integer `5`, expected struct TlsConnectionInfo"}),
    [](const auto& row_info) { return std::string(row_info.param.name); });

TEST(TlsConnectionInfoJson, MissingCertificateListReadsEmpty) {
    const struct {
        const char* text;
    } rows[] = {{R"({"version":"TLSv1_3"})"}, {R"({"peer_certificate":["x"]})"}, {R"(["a","b","c"])"}};
    for (const auto& row : rows) {
        const auto read = utils::read_json_text<TlsConnectionInfo>(row.text);
        ASSERT_TRUE(read) << row.text << ": " << read.error().message;
        EXPECT_TRUE(read->peer_certificates.empty());
        EXPECT_NE(to_json_text(*read).find(R"("peer_certificates":[])"), std::string::npos);
    }
}

TEST(ProxyInfoJson, WritesEveryKey) {
    const ProxyInfo info{"Http", "127.0.0.1:7890", std::nullopt, std::nullopt, std::nullopt, false};
    EXPECT_EQ(
        to_json_text(info),
        R"({"proxy_type":"Http","address":"127.0.0.1:7890","auth":null,"config_name":null,"config_id":null,)"
        R"("insecure":false})");
    const ProxyInfo with_auth{"Socks5", "p.test:1080", "basic", "Office", "cfg-1", true};
    EXPECT_EQ(to_json_text(with_auth),
              R"({"proxy_type":"Socks5","address":"p.test:1080","auth":"basic","config_name":"Office",)"
              R"("config_id":"cfg-1","insecure":true})");
}

TEST(DnsResultJson, WritesSourceText) {
    const struct {
        DnsSource source;
        const char* text;
        const char* name;
    } rows[] = {{DnsSource::SystemResolver, "system_resolver", "SystemResolver"},
                {DnsSource::GlobalConfig, "global_config", "GlobalConfig"},
                {DnsSource::Rule, "rule", "Rule"}};
    for (const auto& row : rows) {
        const DnsResult result{"a.test", "1.2.3.4", 7, row.source};
        EXPECT_EQ(to_json_text(result),
                  std::string(R"({"domain":"a.test","ip":"1.2.3.4","duration_ms":7,"source":")") + row.text +
                      "\"}");
        EXPECT_EQ(diagnostic_name(row.source), row.name);
        EXPECT_EQ(dns_source_from_text(row.text), row.source);
    }
}

TEST(CloseReasonJson, NamesAndErrorObject) {
    const struct {
        CloseReason reason;
        const char* json;
        const char* diagnostic;
    } rows[] = {
        {CloseReason::Normal(), R"("Normal")", "Normal"},
        {CloseReason::ClientDisconnect(), R"("ClientDisconnect")", "ClientDisconnect"},
        {CloseReason::ServerDisconnect(), R"("ServerDisconnect")", "ServerDisconnect"},
        {CloseReason::Timeout(), R"("Timeout")", "Timeout"},
        {CloseReason::Error("abc"), R"({"Error":"abc"})", R"(Error("abc"))"},
        {CloseReason::RuleRejected(), R"("RuleRejected")", "RuleRejected"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_json_text(row.reason), row.json);
        EXPECT_EQ(utils::dump_compact(utils::to_json_value(row.reason)), row.json);
        EXPECT_EQ(diagnostic_text(row.reason), row.diagnostic);
    }
}

TEST(SessionPhaseNames, AreTheValueNames) {
    EXPECT_EQ(diagnostic_name(SessionPhase::ConnectTunnel), "ConnectTunnel");
    EXPECT_EQ(diagnostic_name(SessionPhase::TlsHandshake), "TlsHandshake");
    EXPECT_EQ(diagnostic_name(SessionPhase::HttpRequest), "HttpRequest");
}

TEST(SessionFinalInfo, DefaultHasEveryFieldAbsent) {
    const SessionFinalInfo info;
    EXPECT_FALSE(info.method || info.url || info.status_code || info.status_message || info.error ||
                 info.error_msg || info.request_headers || info.response_headers || info.request_body ||
                 info.response_body || info.response_body_size || info.response_set_cookies ||
                 info.response_ssl || info.response_cancelled || info.total_duration_ms || info.client_ip ||
                 info.client_port || info.process_id || info.process_name || info.user_agent ||
                 info.server_addr || info.downstream_proxy_addr || info.parent_session_id ||
                 info.resource_type || info.stream_id);
    static_assert(!std::is_copy_constructible_v<SessionFinalInfo>);
    static_assert(std::is_move_constructible_v<SessionFinalInfo>);
}

}  // namespace
}  // namespace kestrow::core
