#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>

#include "kestrow/commands/command_registry.hpp"
#include "kestrow/commands/record_schema.hpp"
#include "kestrow/commands/typescript_bindings.hpp"
#include "router/command_call.hpp"

namespace kestrow::commands {
namespace {

constexpr std::array<std::string_view, 93> kRegistryOrder = {
    "start_proxy",
    "stop_proxy",
    "restart_proxy",
    "set_proxy_paused",
    "get_proxy_paused",
    "get_proxy_running",
    "enable_system_proxy",
    "disable_system_proxy",
    "get_system_proxy_status",
    "check_root_ca_status",
    "list_sessions",
    "update_session",
    "get_session_detail",
    "get_session_body",
    "export_session_body_to_directory",
    "clear_sessions",
    "clear_unsaved_sessions",
    "get_domain_stats",
    "get_process_stats",
    "get_device_stats",
    "get_matched_rule_stats",
    "get_dns_source_stats",
    "delete_session",
    "get_forward_rules_config",
    "update_forward_rules_config",
    "upsert_forward_rule_config",
    "delete_forward_rule_config",
    "get_rule_dns_configs",
    "update_rule_dns_configs",
    "get_rule_rate_limits",
    "update_rule_rate_limits",
    "get_rule_settings",
    "update_rule_settings",
    "update_upstream",
    "update_dns",
    "update_bypass_list",
    "get_bypass_list",
    "get_bypass_rules_store",
    "update_bypass_rules_store",
    "update_downstream_list",
    "get_downstream_list",
    "get_downstream_rules_store",
    "get_default_bypass_list",
    "get_default_bypass_groups",
    "test_bypass_rule",
    "validate_bypass_mode",
    "validate_domain_pattern",
    "batch_test_bypass_rules",
    "export_logs",
    "refresh_tray_menu_command",
    "install_root_ca",
    "get_metrics",
    "get_kestrow_dat_store_schema",
    "get_config",
    "update_config",
    "confirm_exit",
    "request_exit",
    "set_listen_local_only",
    "subscribe_session_events",
    "subscribe_system_proxy_events",
    "subscribe_breakpoint_events",
    "resolve_breakpoint",
    "get_breakpoint_runtime_config",
    "get_pending_breakpoint_hits",
    "update_breakpoint_runtime_config",
    "list_connections",
    "list_all_connections",
    "get_connection",
    "close_connection",
    "get_active_connections_count",
    "get_connection_stats",
    "get_network_interfaces",
    "get_network_info",
    "get_lan_ip",
    "test_forward_rule",
    "send_request",
    "get_domain_favicon",
    "decompress_content",
    "get_available_browsers",
    "launch_chrome",
    "launch_edge",
    "launch_terminal",
    "launch_electron",
    "launch_electron_app",
    "launch_docker",
    "launch_jvm",
    "launch_automatic_setup",
    "run_onboarding_curl",
    "prepare_existing_terminal_setup",
    "show_mobile_config",
    "show_manual_config",
    "get_recording_status",
    "get_config_store_warnings",
};

bool has_param_kind(const CommandDesc& command, ParamKind kind) {
    return std::ranges::any_of(command.params, [kind](const ParamDesc& p) { return p.kind == kind; });
}

template <class Pred>
std::set<std::string_view> names_where(Pred pred) {
    std::set<std::string_view> names;
    for (const CommandDesc& command : command_registry()) {
        if (pred(command)) {
            names.insert(command.name);
        }
    }
    return names;
}

TEST(CommandRegistry, HoldsEveryCommandInRegistryOrder) {
    const auto registry = command_registry();
    ASSERT_EQ(registry.size(), kRegistryOrder.size());
    for (std::size_t i = 0; i < registry.size(); ++i) {
        EXPECT_EQ(registry[i].name, kRegistryOrder[i]) << "position " << i + 1;
    }
}

// The network commands run the system's tools, so they run as tasks (off the thread that delivered
// them); only the body decoder runs inline.
TEST(CommandRegistry, OnlyTheBodyDecoderRunsInline) {
    EXPECT_EQ(names_where([](const CommandDesc& c) { return !c.is_async; }),
              (std::set<std::string_view>{"decompress_content"}));
}

TEST(CommandRegistry, CommandsWithoutStateAreTheOnesThatRunWithoutTheCore) {
    auto expected = std::set<std::string_view>{"get_default_bypass_list",
                                               "get_default_bypass_groups",
                                               "validate_bypass_mode",
                                               "validate_domain_pattern",
                                               "refresh_tray_menu_command",
                                               "get_kestrow_dat_store_schema",
                                               "confirm_exit",
                                               "request_exit",
                                               "get_network_interfaces",
                                               "get_network_info",
                                               "get_lan_ip",
                                               "send_request",
                                               "get_domain_favicon",
                                               "decompress_content",
                                               "get_recording_status"};
    for (const CommandDesc& command : command_registry()) {
        if (command.module == "launch") {
            expected.insert(command.name);
        }
    }
    EXPECT_EQ(expected.size(), 28u);
    EXPECT_EQ(names_where([](const CommandDesc& c) { return !has_param_kind(c, ParamKind::State); }),
              expected);
}

TEST(CommandRegistry, OptionalParametersAreExactlyTheSevenNullableOnes) {
    std::set<std::string> optional;
    for (const CommandDesc& command : command_registry()) {
        for (const ParamDesc& param : command.params) {
            if (param.type.nullable) {
                optional.insert(std::string(command.name) + "." + std::string(param.name));
            }
        }
    }
    EXPECT_EQ(optional, (std::set<std::string>{
                            "start_proxy.config", "enable_system_proxy.host", "enable_system_proxy.port",
                            "check_root_ca_status.keychain_level", "list_sessions.filter",
                            "list_all_connections.filter", "update_upstream.downstream_config"}));
}

TEST(CommandRegistry, ChannelsAreTakenByTheThreeSubscriptions) {
    EXPECT_EQ(names_where([](const CommandDesc& c) { return has_param_kind(c, ParamKind::Channel); }),
              (std::set<std::string_view>{"subscribe_session_events", "subscribe_system_proxy_events",
                                          "subscribe_breakpoint_events"}));
}

TEST(CommandRegistry, SharedParameterTypesAndResultsHold) {
    const auto* chrome = find_command_desc("launch_chrome");
    const auto* edge = find_command_desc("launch_edge");
    ASSERT_TRUE(chrome && edge);
    EXPECT_EQ(chrome->params[0].type.name, edge->params[0].type.name);
    const auto* automatic = find_command_desc("launch_automatic_setup");
    const auto* existing = find_command_desc("prepare_existing_terminal_setup");
    ASSERT_TRUE(automatic && existing);
    EXPECT_EQ(automatic->params[0].type.name, "AutomaticSetupParams");
    EXPECT_EQ(existing->params[0].type.name, "AutomaticSetupParams");
    EXPECT_EQ(existing->result.name, "LaunchResult");
    EXPECT_EQ(find_command_desc("get_session_body")->result.kind, TypeKind::Bytes);
    EXPECT_EQ(find_command_desc("decompress_content")->params[0].type.kind, TypeKind::Bytes);
    EXPECT_EQ(find_command_desc("get_active_connections_count")->result.kind, TypeKind::I32);
    EXPECT_TRUE(find_command_desc("get_domain_favicon")->result.nullable);
    EXPECT_EQ(find_command_desc("Start_proxy"), nullptr);
}

TEST(CommandRegistry, ParameterKeysAreLowerCamelCase) {
    EXPECT_EQ(camel_case_key("session_id"), "sessionId");
    EXPECT_EQ(camel_case_key("keychain_level"), "keychainLevel");
    EXPECT_EQ(camel_case_key("domain_or_url"), "domainOrUrl");
    EXPECT_EQ(camel_case_key("on_event"), "onEvent");
    EXPECT_EQ(camel_case_key("config"), "config");
    EXPECT_EQ(camel_case_key("get_lan_ip"), "getLanIp");
}

TEST(CommandRegistry, EveryBuiltBodyBelongsToARegistryCommandOfTheSameRunMode) {
    std::set<std::string_view> seen;
    for (const auto table : command_handler_tables()) {
        for (const CommandHandlerEntry& entry : table) {
            const CommandDesc* desc = find_command_desc(entry.name);
            ASSERT_NE(desc, nullptr) << entry.name;
            EXPECT_TRUE(seen.insert(entry.name).second) << entry.name << " has two bodies";
            EXPECT_EQ(desc->is_async, entry.async != nullptr) << entry.name;
            EXPECT_EQ(!desc->is_async, entry.run_inline != nullptr) << entry.name;
        }
    }
}

TEST(CommandRegistry, EveryRegistryCommandHasABody) {
    std::set<std::string_view> bodies;
    for (const auto table : command_handler_tables()) {
        for (const CommandHandlerEntry& entry : table) {
            bodies.insert(entry.name);
        }
    }
    for (const CommandDesc& desc : command_registry()) {
        EXPECT_TRUE(bodies.contains(desc.name)) << desc.name << " has no body";
    }
}

TEST(TypescriptBindings, SendEveryParameterUnderItsKeyAndMarkOptionalOnes) {
    const auto text = render_typescript_bindings(command_registry(), command_record_schema());
    EXPECT_NE(text.find("startProxy: (config?: ProxyConfig | null): Promise<number> =>\n"
                        "        transport.invoke<number>(\"start_proxy\", { config: config ?? null }),"),
              std::string::npos)
        << text;
    EXPECT_NE(
        text.find("getSessionDetail: (sessionId: string): Promise<SessionDetailResponse> =>\n"
                  "        transport.invoke<SessionDetailResponse>(\"get_session_detail\", { sessionId }),"),
        std::string::npos);
    EXPECT_NE(text.find("restartProxy: (): Promise<null> =>\n"
                        "        transport.invoke<null>(\"restart_proxy\", {}),"),
              std::string::npos);
    EXPECT_NE(text.find("subscribeSessionEvents: (onEvent: EventChannel<SessionEvent>): Promise<null>"),
              std::string::npos);
    EXPECT_NE(text.find("getDomainFavicon: (domainOrUrl: string): Promise<string | null>"),
              std::string::npos);
    EXPECT_NE(text.find("getSessionBody: (sessionId: string, bodyType: BodyType): Promise<number[]>"),
              std::string::npos);
    EXPECT_NE(text.find("export const inlineCommands: readonly string[] = [\"decompress_content\"];"),
              std::string::npos);
    // Described records are written out; the rest come from the interface's own record types.
    EXPECT_NE(text.find("export interface AutomaticSetupParams {"), std::string::npos);
    EXPECT_NE(text.find("import type {\n    BatchBypassTestResult,\n"), std::string::npos);
    EXPECT_NE(text.find("    KestrowDatStore,\n"), std::string::npos);
    EXPECT_NE(text.find("} from \"./types\";\n"), std::string::npos);
    // No injected parameter reaches the interface.
    EXPECT_EQ(text.find("(state"), std::string::npos);
    EXPECT_EQ(text.find("appHandle"), std::string::npos);
}

// Enumerations and value unions are declared once under their names and referred to by them; a key
// that has a default on reading may be left out.
TEST(TypescriptBindings, DeclareNamedTypesOnceAndMarkKeysWithADefaultOptional) {
    const auto text = render_typescript_bindings(command_registry(), command_record_schema());
    for (const char* expected : {
             "export type RejectModeConfig = \"response\" | \"network_error\";\n",
             "export type PortMatcherValueConfig = number | [number, number] | number[];\n",
             "export type DelayMsConfig = number | {\n    min: number;\n    max: number;\n};\n",
             "export interface DnsHostEntry {\n    ip: string;\n    enabled?: boolean;\n}\n",
             "export interface DnsEnvironment {\n    hosts?: Record<string, DnsHostEntry>;\n}\n",
             "        type: \"reject\";\n        id: string | null;\n        enabled?: boolean | null;\n"
             "        mode?: RejectModeConfig;\n        status: number;\n        reason: string | null;\n",
             "    | { type: \"modify_request\" } & ModifyRequestConfig\n",
             "export interface ModifyRequestConfig {\n    id: string | null;\n    enabled?: boolean | null;\n"
             "    operations?: ModifyRequestOperationConfig[];\n}\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }
    // Each named type is declared once, and no enumeration is spelt out where it is used.
    EXPECT_EQ(text.find("export type RejectModeConfig"), text.rfind("export type RejectModeConfig"));
    EXPECT_EQ(text.find("mode: \"response\" | \"network_error\""), std::string::npos);
    EXPECT_EQ(text.find("DnsHostEntryFields"), std::string::npos);
}

}  // namespace
}  // namespace kestrow::commands
