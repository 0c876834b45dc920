#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "bridge_client.hpp"
#include "e2e_support.hpp"
#include "kestrow/commands/command_registry.hpp"
#include "kestrow/commands/record_schema.hpp"

// The records the page reads, held to their descriptions on the real program: every key present
// with its described type and no other, in the live session events and in the command replies. A
// native record that gains or loses a field without its description (and so the page's generated
// types) following fails here.
namespace kestrow::e2e {
namespace {

using Json = nlohmann::ordered_json;

std::string departures_of(const Json& value, const utils::JsonShape& shape) {
    std::string text;
    for (const auto& line : utils::json_shape_departures(value, shape, commands::command_record_schema())) {
        text += line + "\n";
    }
    return text;
}

utils::JsonShape result_shape(std::string_view command) {
    const auto* desc = commands::find_command_desc(command);
    return desc == nullptr ? utils::JsonShape::of(utils::JsonShapeKind::Null)
                           : commands::registry_type_shape(desc->result);
}

TEST(RecordContractTest, SessionEventsAndCommandRepliesCarryTheDescribedRecords) {
    ScriptedOrigin origin([](const ReceivedRequest&) { return http_answer(200, "OK", "contract body"); });
    TempHome home;
    Program program(home.path(), false);
    const auto bridge = subscribed_bridge(program);
    ASSERT_NE(bridge, nullptr) << program.log();
    const auto event_shape = utils::JsonShape::named("SessionEvent");
    std::set<std::string> kinds;
    bool subscribed = false;
    bool requested = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!kinds.contains("SessionCompleted") && std::chrono::steady_clock::now() < deadline) {
        if (subscribed && !requested) {
            requested = true;
            const auto answer = curl(program, origin.base_url() + "/contract?q=1", "-H 'X-Contract: yes'");
            ASSERT_EQ(answer.status, 200) << answer.head << program.log();
        }
        for (const auto& message : bridge->next_messages(std::chrono::seconds(10))) {
            if (message.contains("id")) {
                EXPECT_EQ(message.value("ok", Json()), Json()) << message.dump();
                subscribed = true;
            } else if (message.value("chan", 0) == 1 && message.contains("value")) {
                kinds.insert(message["value"].value("type", ""));
                EXPECT_EQ(departures_of(message["value"], event_shape), "") << message.dump();
            }
        }
    }
    EXPECT_TRUE(kinds.contains("SessionCompleted")) << program.log();
    EXPECT_TRUE(kinds.contains("RequestReceived"));

    // The session writer stores rows in batches, a moment after their last event.
    auto sessions = ipc(program, "list_sessions");
    for (int attempt = 0; attempt < 50 && sessions.status == 200 && sessions.body["sessions"].empty();
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sessions = ipc(program, "list_sessions");
    }
    ASSERT_EQ(sessions.status, 200) << sessions.body.dump();
    ASSERT_FALSE(sessions.body["sessions"].empty()) << sessions.body.dump();
    const auto session_id = sessions.body["sessions"][0]["id"].get<std::string>();
    const auto connections = ipc(program, "list_connections");
    ASSERT_EQ(connections.status, 200);
    ASSERT_FALSE(connections.body.empty()) << connections.body.dump();
    const auto connection_id = connections.body[0]["id"].get<std::string>();
    ASSERT_EQ(ipc(program, "upsert_forward_rule_config",
                  {{"rule", rule("contract", "contract.test", "/x*",
                                 Json::array({{{"type", "reject"}, {"status", 403}, {"reason", "no"}}}))}})
                  .status,
              200);

    struct Call {
        const char* command;
        Json arguments;
    };
    const Call calls[] = {
        {"list_sessions", Json::object()},
        {"get_session_detail", {{"sessionId", session_id}}},
        {"list_connections", Json::object()},
        {"list_all_connections", Json::object()},
        {"get_connection", {{"connectionId", connection_id}}},
        {"get_connection_stats", Json::object()},
        {"get_active_connections_count", Json::object()},
        {"get_domain_stats", Json::object()},
        {"get_process_stats", Json::object()},
        {"get_device_stats", Json::object()},
        {"get_matched_rule_stats", Json::object()},
        {"get_dns_source_stats", Json::object()},
        {"get_forward_rules_config", Json::object()},
        {"get_rule_dns_configs", Json::object()},
        {"get_rule_rate_limits", Json::object()},
        {"get_rule_settings", Json::object()},
        {"get_bypass_list", Json::object()},
        {"get_bypass_rules_store", Json::object()},
        {"get_downstream_rules_store", Json::object()},
        {"get_config", Json::object()},
        {"get_metrics", Json::object()},
        {"get_breakpoint_runtime_config", Json::object()},
        {"get_pending_breakpoint_hits", Json::object()},
        {"get_proxy_paused", Json::object()},
    };
    for (const auto& call : calls) {
        const auto answer = ipc(program, call.command, call.arguments);
        ASSERT_EQ(answer.status, 200) << call.command << ": " << answer.body.dump();
        EXPECT_EQ(departures_of(answer.body, result_shape(call.command)), "")
            << call.command << ": " << answer.body.dump();
    }
}

}  // namespace
}  // namespace kestrow::e2e
