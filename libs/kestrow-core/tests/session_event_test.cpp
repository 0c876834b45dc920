#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestrow/core/session_event.hpp"

namespace kestrow::core {
namespace {

using utils::to_json_text;

TEST(SessionEventJson, TypeFirstThenData) {
    const SessionEvent failed{events::TlsHandshakeFailed{"SES1", "bad cert", 99}};
    EXPECT_EQ(
        to_json_text(failed),
        R"({"type":"TlsHandshakeFailed","data":{"session_id":"SES1","error":"bad cert","timestamp":99}})");
    EXPECT_EQ(utils::dump_compact(utils::to_json_value(failed)), to_json_text(failed));
    EXPECT_EQ(failed.timestamp(), 99u);
}

TEST(SessionEventJson, EveryVariantNameAndKeyOrder) {
    const struct {
        SessionEvent event;
        const char* json;
    } rows[] = {
        {{events::ConnectionAccepted{"CON1", "127.0.0.1:5000", "TCP", "HTTP/1.1", 1, std::nullopt}},
         R"({"type":"ConnectionAccepted","data":{"connection_id":"CON1","client_addr":"127.0.0.1:5000",)"
         R"("protocol":"TCP","proxy_protocol":"HTTP/1.1","timestamp":1,"client_process_info":null}})"},
        {{events::ConnectionClosed{"CON1", CloseReason::Error("x"), "x", 2}},
         R"({"type":"ConnectionClosed","data":{"connection_id":"CON1","reason":{"Error":"x"},)"
         R"("reason_message":"x","timestamp":2}})"},
        {{events::SessionStarted{"SES1", "CON1", "HTTP/1.1", 3, "a.test:80", std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt}},
         R"({"type":"SessionStarted","data":{"session_id":"SES1","connection_id":"CON1","protocol":"HTTP/1.1",)"
         R"("timestamp":3,"server_addr":"a.test:80","parent_session_id":null,"stream_id":null,"method":null,)"
         R"("url":null,"process_icon_path":null}})"},
        {{events::TcpConnected{"SES1", 10, 4, 5}},
         R"({"type":"TcpConnected","data":{"session_id":"SES1","connect_duration_ms":10,"dns_ms":4,"timestamp":5}})"},
        {{events::ProxySelected{
             "SES1", ProxyInfo{"Http", "p:1", std::nullopt, std::nullopt, std::nullopt, false}, 6}},
         R"({"type":"ProxySelected","data":{"session_id":"SES1","proxy":{"proxy_type":"Http","address":"p:1",)"
         R"("auth":null,"config_name":null,"config_id":null,"insecure":false},"timestamp":6}})"},
        {{events::DnsResolved{"SES1", DnsResult{"a.test", "1.2.3.4", 3, DnsSource::Rule}, 7}},
         R"({"type":"DnsResolved","data":{"session_id":"SES1","result":{"domain":"a.test","ip":"1.2.3.4",)"
         R"("duration_ms":3,"source":"rule"},"timestamp":7}})"},
        {{events::DataTransferred{"SES1", 100, 200, 8}},
         R"({"type":"DataTransferred","data":{"session_id":"SES1","bytes_sent":100,"bytes_received":200,)"
         R"("timestamp":8}})"},
        {{events::ServerConnected{"SES1", "1.2.3.4:443", std::nullopt, 9}},
         R"({"type":"ServerConnected","data":{"session_id":"SES1","server_addr":"1.2.3.4:443",)"
         R"("downstream_proxy_addr":null,"timestamp":9}})"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(to_json_text(row.event), row.json);
    }
}

TEST(SessionEventJson, NestedRecordsUseTheirOwnWriters) {
    events::TlsHandshakeComplete complete;
    complete.connection_id = "CON1";
    complete.session_connect_id = "SES1";
    complete.tls.handshake_duration_ms = 4;
    complete.timestamp = 10;
    const std::string text = to_json_text(SessionEvent{complete});
    EXPECT_TRUE(text.starts_with(R"({"type":"TlsHandshakeComplete","data":{"connection_id":"CON1",)"
                                 R"("session_connect_id":"SES1","tls":{"sni":null,)"));

    events::RequestReceived request{"SES1", RequestInfo{}, 11};
    request.request.method = "GET";
    EXPECT_TRUE(
        to_json_text(SessionEvent{request})
            .starts_with(
                R"({"type":"RequestReceived","data":{"session_id":"SES1","request":{"method":"GET",)"));
    const std::string response =
        to_json_text(SessionEvent{events::ResponseReceived{"SES1", ResponseInfo{}, 12}});
    EXPECT_TRUE(
        response.starts_with(R"({"type":"ResponseReceived","data":{"session_id":"SES1","response":{)"));
    EXPECT_TRUE(response.ends_with(R"("ssl":null},"timestamp":12}})"));
}

TEST(SessionEventJson, CompletedWithoutDetailsWritesNulls) {
    events::SessionCompleted completed;
    completed.session_id = "SES1";
    completed.connection_id = "CON1";
    completed.protocol = "HTTP/1.1";
    completed.method = "GET";
    completed.url = "http://a.test/";
    completed.timestamp = 42;
    const utils::Json data = utils::to_json_value(SessionEvent{completed})["data"];
    ASSERT_EQ(data.size(), 30u);
    for (const char* key : {"response", "tls", "dns", "proxy", "timing_detail", "request", "domain"}) {
        EXPECT_TRUE(data[key].is_null()) << key;
    }
    EXPECT_EQ(data["timing"].size(), 12u);
    EXPECT_EQ(data["matched_rules"], utils::Json::array());
    EXPECT_EQ(data.begin().key(), "session_id");
    EXPECT_EQ((--data.end()).key(), "matched_rules");

    completed.timing_detail = metrics::StageTiming{};
    completed.timing_detail->total_ms = 5;
    const utils::Json with_detail = utils::to_json_value(SessionEvent{completed})["data"];
    EXPECT_EQ(with_detail["timing_detail"]["total_ms"], 5);
    EXPECT_TRUE(with_detail["timing_detail"]["dns_ms"].is_null());
}

TEST(SessionEvent, TypeNamesFollowDeclarationOrder) {
    const std::vector<std::string> want = {
        "ConnectionAccepted",   "ConnectionClosed",   "SessionStarted", "SessionCompleted", "TcpConnected",
        "TlsHandshakeComplete", "TlsHandshakeFailed", "ProxySelected",  "DnsResolved",      "RequestReceived",
        "ResponseReceived",     "DataTransferred",    "ServerConnected"};
    const std::vector<SessionEvent> each = {
        {events::ConnectionAccepted{}}, {events::ConnectionClosed{}}, {events::SessionStarted{}},
        {events::SessionCompleted{}},   {events::TcpConnected{}},     {events::TlsHandshakeComplete{}},
        {events::TlsHandshakeFailed{}}, {events::ProxySelected{}},    {events::DnsResolved{}},
        {events::RequestReceived{}},    {events::ResponseReceived{}}, {events::DataTransferred{}},
        {events::ServerConnected{}}};
    ASSERT_EQ(each.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(each[i].type_name(), want[i]);
    }
}

}  // namespace
}  // namespace kestrow::core
