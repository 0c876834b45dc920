#include "kestrow/commands/command_registry.hpp"

#include <algorithm>
#include <array>

// The commands in registry order. Parameters are listed in the order they are read.
namespace kestrow::commands::registry_data {

constexpr TypeRef named(std::string_view name) {
    return TypeRef{TypeKind::Named, name};
}
constexpr TypeRef list_of(TypeRef type) {
    type.list = true;
    return type;
}
constexpr TypeRef nullable(TypeRef type) {
    type.nullable = true;
    return type;
}
constexpr ParamDesc json_param(std::string_view name, TypeRef type) {
    return {name, ParamKind::Json, type};
}
constexpr ParamDesc channel_param(std::string_view name, TypeRef type) {
    return {name, ParamKind::Channel, type};
}

constexpr TypeRef null_result{TypeKind::Null};
constexpr TypeRef text{TypeKind::Text};
constexpr TypeRef boolean{TypeKind::Boolean};
constexpr TypeRef u16{TypeKind::U16};
constexpr TypeRef i32{TypeKind::I32};
constexpr TypeRef bytes{TypeKind::Bytes};

constexpr ParamDesc state{"state", ParamKind::State};
constexpr ParamDesc app_handle{"app_handle", ParamKind::AppHandle};

constexpr ParamDesc no_params[1] = {};  // spans of length 0 point here
constexpr ParamDesc state_only[] = {state};
constexpr ParamDesc app_handle_only[] = {app_handle};

constexpr ParamDesc start_proxy[] = {state, json_param("config", nullable(named("ProxyConfig")))};
constexpr ParamDesc set_proxy_paused[] = {state, json_param("paused", boolean)};
constexpr ParamDesc enable_system_proxy[] = {state, json_param("host", nullable(text)),
                                             json_param("port", nullable(u16))};
constexpr ParamDesc check_root_ca_status[] = {state,
                                              json_param("keychain_level", nullable(named("KeychainLevel")))};
constexpr ParamDesc list_sessions[] = {state, json_param("filter", nullable(named("SessionFilter")))};
constexpr ParamDesc update_session[] = {state, json_param("session_id", text),
                                        json_param("update", named("SessionUpdate"))};
constexpr ParamDesc session_id_only[] = {state, json_param("session_id", text)};
constexpr ParamDesc get_session_body[] = {state, json_param("session_id", text),
                                          json_param("body_type", named("BodyType"))};
constexpr ParamDesc export_session_body_to_directory[] = {state, json_param("session_id", text),
                                                          json_param("body_type", named("BodyType")),
                                                          json_param("target_dir", text)};
constexpr ParamDesc update_forward_rules_config[] = {
    state, json_param("rules", list_of(named("ForwardRuleConfig")))};
constexpr ParamDesc upsert_forward_rule_config[] = {state, json_param("rule", named("ForwardRuleConfig"))};
constexpr ParamDesc delete_forward_rule_config[] = {state, json_param("id", text)};
constexpr ParamDesc update_rule_dns_configs[] = {state, json_param("configs", named("DnsConfigs"))};
constexpr ParamDesc update_rule_rate_limits[] = {state,
                                                 json_param("rate_limits", named("RateLimitStoreConfig"))};
constexpr ParamDesc update_rule_settings[] = {state, json_param("settings", named("RuleEngineSettings"))};
constexpr ParamDesc update_upstream[] = {
    state, json_param("downstream_config", nullable(named("DownstreamConfig")))};
constexpr ParamDesc update_dns[] = {state, json_param("dns_config", named("DnsResolverConfig"))};
constexpr ParamDesc state_bypass_mode[] = {state, json_param("bypass_mode", named("BypassMode"))};
constexpr ParamDesc update_bypass_rules_store[] = {state,
                                                   json_param("bypass_store", named("BypassRuleStore"))};
constexpr ParamDesc update_downstream_list[] = {state, json_param("downstream_mode", named("BypassMode"))};
constexpr ParamDesc test_bypass_rule[] = {state, json_param("domain", text)};
constexpr ParamDesc validate_bypass_mode[] = {json_param("bypass_mode", named("BypassMode"))};
constexpr ParamDesc validate_domain_pattern[] = {json_param("pattern", text)};
constexpr ParamDesc batch_test_bypass_rules[] = {state, json_param("domains", list_of(text))};
constexpr ParamDesc export_logs[] = {state, json_param("path", text),
                                     json_param("format", named("ExportFormat"))};
constexpr ParamDesc update_config[] = {state, json_param("config", named("ProxyConfig"))};
constexpr ParamDesc set_listen_local_only[] = {state, json_param("local_only", boolean)};
constexpr ParamDesc subscribe_session_events[] = {state, channel_param("on_event", named("SessionEvent"))};
constexpr ParamDesc subscribe_system_proxy_events[] = {state,
                                                       channel_param("on_event", named("SystemProxyStatus"))};
constexpr ParamDesc subscribe_breakpoint_events[] = {state,
                                                     channel_param("on_event", named("BreakpointEvent"))};
constexpr ParamDesc resolve_breakpoint[] = {state,
                                            json_param("decision", named("BreakpointDecisionRequest"))};
constexpr ParamDesc update_breakpoint_runtime_config[] = {
    state, json_param("config", named("BreakpointRuntimeConfig"))};
constexpr ParamDesc list_all_connections[] = {state,
                                              json_param("filter", nullable(named("ConnectionFilter")))};
constexpr ParamDesc connection_id_only[] = {state, json_param("connection_id", text)};
constexpr ParamDesc test_forward_rule[] = {state, json_param("url", text)};
constexpr ParamDesc send_request[] = {json_param("params", named("SendRequestParams"))};
constexpr ParamDesc get_domain_favicon[] = {json_param("domain_or_url", text)};
constexpr ParamDesc decompress_content[] = {json_param("body", bytes),
                                            json_param("encoding", named("ContentEncoding"))};
constexpr ParamDesc chrome_params[] = {json_param("params", named("ChromeParams"))};
constexpr ParamDesc terminal_params[] = {json_param("params", named("TerminalParams"))};
constexpr ParamDesc electron_params[] = {json_param("params", named("ElectronParams"))};
constexpr ParamDesc electron_app_params[] = {json_param("params", named("ElectronAppParams"))};
constexpr ParamDesc docker_params[] = {json_param("params", named("DockerParams"))};
constexpr ParamDesc jvm_params[] = {json_param("params", named("JvmParams"))};
constexpr ParamDesc automatic_setup_params[] = {json_param("params", named("AutomaticSetupParams"))};
constexpr ParamDesc onboarding_curl_params[] = {json_param("params", named("OnboardingCurlParams"))};
constexpr ParamDesc mobile_config_params[] = {json_param("params", named("MobileConfigParams"))};
constexpr ParamDesc manual_config_params[] = {json_param("params", named("ManualConfigParams"))};

constexpr std::span<const ParamDesc> none{no_params, 0};

// clang-format off
constexpr CommandDesc commands[] = {
    {"start_proxy", "proxy", true, start_proxy, u16, "Starts the proxy with the given configuration, or the current one when none is given, stores that configuration and answers the port it listens on."},
    {"stop_proxy", "proxy", true, state_only, null_result, "Stops the proxy gracefully."},
    {"restart_proxy", "proxy", true, state_only, null_result, "Restarts the proxy with its current configuration."},
    {"set_proxy_paused", "proxy", true, set_proxy_paused, boolean, "Pauses the proxy (forwarding without interception or capture) or resumes it; answers the new state."},
    {"get_proxy_paused", "proxy", true, state_only, boolean, "The paused flag."},
    {"get_proxy_running", "proxy", true, state_only, boolean, "Whether the listener really runs, not the configuration's enabled flag."},
    {"enable_system_proxy", "proxy", true, enable_system_proxy, null_result, "Points the system proxy at this proxy."},
    {"disable_system_proxy", "proxy", true, state_only, null_result, "Turns the system proxy off."},
    {"get_system_proxy_status", "proxy", true, state_only, named("SystemProxyStatus"), "The system proxy's current state."},
    {"check_root_ca_status", "cert", true, check_root_ca_status, named("CertificateStatus"), "Whether the root certificate is installed and trusted."},
    {"list_sessions", "session", true, list_sessions, named("SessionListResponse"), "One filtered page of sessions."},
    {"update_session", "session", true, update_session, null_result, "Stores the user's marks on one session."},
    {"get_session_detail", "session", true, session_id_only, named("SessionDetailResponse"), "One complete session."},
    {"get_session_body", "session", true, get_session_body, bytes, "The request or response body, from memory or from its file."},
    {"export_session_body_to_directory", "session", true, export_session_body_to_directory, text, "Copies or writes one body into a directory the user chose; answers the written file's path."},
    {"clear_sessions", "session", true, state_only, null_result, "Deletes all sessions, then the connection records no session refers to."},
    {"clear_unsaved_sessions", "session", true, state_only, null_result, "Deletes the sessions that are not important and have no note and no colours."},
    {"get_domain_stats", "session", true, state_only, list_of(named("StatItem")), "Session counts per domain."},
    {"get_process_stats", "session", true, state_only, list_of(named("StatItem")), "Session counts per client process."},
    {"get_device_stats", "session", true, state_only, list_of(named("StatItem")), "Session counts per client address."},
    {"get_matched_rule_stats", "session", true, state_only, list_of(named("StatItem")), "Session counts per matched rule."},
    {"get_dns_source_stats", "session", true, state_only, list_of(named("StatItem")), "Session counts per DNS source."},
    {"delete_session", "session", true, session_id_only, null_result, "Deletes one session's record, then its connection record when no other stored session refers to it."},
    {"get_forward_rules_config", "forward_rules", true, state_only, list_of(named("ForwardRuleConfig")), "The stored forward rules."},
    {"update_forward_rules_config", "forward_rules", true, update_forward_rules_config, null_result, "Replaces all forward rules, stores them and reloads the rule engine at once."},
    {"upsert_forward_rule_config", "forward_rules", true, upsert_forward_rule_config, null_result, "Inserts or replaces one rule by its id, stores and reloads."},
    {"delete_forward_rule_config", "forward_rules", true, delete_forward_rule_config, null_result, "Deletes one rule by its id, stores and reloads."},
    {"get_rule_dns_configs", "forward_rules", true, state_only, named("DnsConfigs"), "The rule store's DNS environments and hosts."},
    {"update_rule_dns_configs", "forward_rules", true, update_rule_dns_configs, null_result, "Stores the DNS environments and hosts."},
    {"get_rule_rate_limits", "forward_rules", true, state_only, named("RateLimitStoreConfig"), "The global speed limits."},
    {"update_rule_rate_limits", "forward_rules", true, update_rule_rate_limits, null_result, "Stores the global speed limits."},
    {"get_rule_settings", "forward_rules", true, state_only, named("RuleEngineSettings"), "The rule engine's settings."},
    {"update_rule_settings", "forward_rules", true, update_rule_settings, null_result, "Stores the rule engine's settings."},
    {"update_upstream", "forward_rules", true, update_upstream, null_result, "Installs the upstream proxy, or removes it when none is given, without a restart, and stores it."},
    {"update_dns", "forward_rules", true, update_dns, null_result, "Replaces the DNS resolver without a restart and stores its configuration."},
    {"update_bypass_list", "bypass", true, state_bypass_mode, null_result, "Sets the bypass list without a restart and stores it."},
    {"get_bypass_list", "bypass", true, state_only, named("BypassMode"), "The current bypass list."},
    {"get_bypass_rules_store", "bypass", true, state_only, named("BypassRuleStore"), "The bypass mode with its grouped rules."},
    {"update_bypass_rules_store", "bypass", true, update_bypass_rules_store, null_result, "Checks, applies and stores the bypass mode with its grouped rules."},
    {"update_downstream_list", "bypass", true, update_downstream_list, null_result, "Sets which hosts go through the upstream proxy and stores it."},
    {"get_downstream_list", "bypass", true, state_only, named("BypassMode"), "The current downstream list."},
    {"get_downstream_rules_store", "bypass", true, state_only, named("DownstreamRuleStore"), "Mode, white list, black list and proxy, so that the interface can switch lists."},
    {"get_default_bypass_list", "bypass", true, none, list_of(text), "The platform's default bypass patterns."},
    {"get_default_bypass_groups", "bypass", true, none, list_of(named("BypassRuleGroup")), "The platform's default bypass groups."},
    {"test_bypass_rule", "bypass", true, test_bypass_rule, named("BypassTestResult"), "Tests one domain against the bypass list."},
    {"validate_bypass_mode", "bypass", true, validate_bypass_mode, boolean, "Checks the patterns of a bypass list."},
    {"validate_domain_pattern", "bypass", true, validate_domain_pattern, named("PatternTypeInfo"), "Classifies one pattern as exact, wildcard or wildcard suffix."},
    {"batch_test_bypass_rules", "bypass", true, batch_test_bypass_rules, list_of(named("BatchBypassTestResult")), "Tests many domains against the bypass list."},
    {"export_logs", "commands", true, export_logs, named("ExportLogsResult"), "Writes every stored session, newest first, to a file as JSON, HAR or PCAP; answers how many the file holds."},
    {"refresh_tray_menu_command", "commands", true, app_handle_only, null_result, "Rebuilds the tray menu."},
    {"install_root_ca", "cert", true, state_only, text, "Installs the root certificate into the system trust store."},
    {"get_metrics", "commands", true, state_only, named("MetricsSnapshot"), "The traffic counters."},
    {"get_kestrow_dat_store_schema", "commands", true, none, named("KestrowDatStore"), "A default value of the data file's shape, so that its type reaches the interface's bindings."},
    {"get_config", "commands", true, state_only, named("ProxyConfig"), "The current proxy configuration."},
    {"update_config", "commands", true, update_config, null_result, "Applies and stores a proxy configuration."},
    {"confirm_exit", "commands", true, app_handle_only, null_result, "After the user agreed to quit: marks the exit confirmed, cleans up and exits."},
    {"request_exit", "commands", true, app_handle_only, null_result, "Asks to quit: until the exit is confirmed, the windows are asked (\"app-exit-requested\")."},
    {"set_listen_local_only", "commands", true, set_listen_local_only, named("ProxyConfig"), "Switches the listen address between \"127.0.0.1\" and \"0.0.0.0\", stores it and restarts the proxy."},
    {"subscribe_session_events", "commands", true, subscribe_session_events, null_result, "Streams live session events to the channel."},
    {"subscribe_system_proxy_events", "commands", true, subscribe_system_proxy_events, null_result, "Streams system-proxy status changes to the channel."},
    {"subscribe_breakpoint_events", "commands", true, subscribe_breakpoint_events, null_result, "Streams breakpoint events to the channel."},
    {"resolve_breakpoint", "commands", true, resolve_breakpoint, null_result, "Resolves one waiting breakpoint hit."},
    {"get_breakpoint_runtime_config", "commands", true, state_only, named("BreakpointRuntimeConfig"), "The breakpoint limit in force."},
    {"get_pending_breakpoint_hits", "commands", true, state_only, list_of(named("BreakpointHitEvent")), "The hits waiting for a decision."},
    {"update_breakpoint_runtime_config", "commands", true, update_breakpoint_runtime_config, null_result, "Sets the breakpoint limit."},
    {"list_connections", "connection", true, state_only, list_of(named("Connection")), "All stored connections."},
    {"list_all_connections", "connection", true, list_all_connections, named("ConnectionListResponse"), "Stored connections, filtered and paged."},
    {"get_connection", "connection", true, connection_id_only, named("Connection"), "One connection."},
    {"close_connection", "connection", true, connection_id_only, null_result, "Marks one stored connection record as closed."},
    {"get_active_connections_count", "connection", true, state_only, i32, "The number of active connections."},
    {"get_connection_stats", "connection", true, state_only, named("ConnectionStats"), "Connection totals by state and protocol."},
    {"get_network_interfaces", "network", true, none, list_of(named("NetworkInterface")), "The addresses of the machine's network interfaces."},
    {"get_network_info", "network", true, none, named("NetworkInfo"), "Host name, primary LAN addresses and all interfaces."},
    {"get_lan_ip", "network", true, none, text, "The primary LAN IPv4 address."},
    {"test_forward_rule", "forward_rules", true, test_forward_rule, named("ForwardRuleTestResult"), "Matches one URL against the loaded forward rules."},
    {"send_request", "http_client", true, send_request, named("SendRequestResponse"), "Sends one composed request, directly or through a given proxy."},
    {"get_domain_favicon", "favicon", true, get_domain_favicon, nullable(text), "The path of the cached site icon, fetched when absent; null on failure."},
    {"decompress_content", "encoding", false, decompress_content, bytes, "Decodes a body."},
    {"get_available_browsers", "launch", true, none, named("BrowserAvailability"), "Which Chromium-based browsers are installed."},
    {"launch_chrome", "launch", true, chrome_params, named("LaunchResult"), "Starts Chrome through the proxy."},
    {"launch_edge", "launch", true, chrome_params, named("LaunchResult"), "Starts Edge through the proxy."},
    {"launch_terminal", "launch", true, terminal_params, named("LaunchResult"), "Opens a terminal with the proxy variables set."},
    {"launch_electron", "launch", true, electron_params, named("LaunchResult"), "Instructions for running Electron applications through the proxy."},
    {"launch_electron_app", "launch", true, electron_app_params, named("LaunchResult"), "Starts an Electron application through the proxy."},
    {"launch_docker", "launch", true, docker_params, named("LaunchResult"), "Proxy instructions for containers."},
    {"launch_jvm", "launch", true, jvm_params, named("LaunchResult"), "Proxy instructions for JVM programs."},
    {"launch_automatic_setup", "launch", true, automatic_setup_params, named("LaunchResult"), "Writes the setup scripts and opens a terminal that sources them."},
    {"run_onboarding_curl", "launch", true, onboarding_curl_params, named("OnboardingCurlResult"), "One test request through the proxy."},
    {"prepare_existing_terminal_setup", "launch", true, automatic_setup_params, named("LaunchResult"), "Writes the setup scripts and answers the command that sources them in an open terminal."},
    {"show_mobile_config", "launch", true, mobile_config_params, named("LaunchResult"), "Setup instructions for Android and iOS devices."},
    {"show_manual_config", "launch", true, manual_config_params, named("LaunchResult"), "General manual proxy instructions."},
    {"get_recording_status", "commands", true, none, named("RecordingStatus"), "Whether recorded sessions reach the store, with the reason while they do not; the event \"recording-status\" tells each change."},
    {"get_config_store_warnings", "forward_rules", true, state_only, list_of(named("ConfigStoreWarning")), "The entries of the data file that could not be read; they stay in the file as they were while the readable ones are in force."},
};
// clang-format on

}  // namespace kestrow::commands::registry_data

namespace kestrow::commands {

std::span<const CommandDesc> command_registry() {
    return registry_data::commands;
}

const CommandDesc* find_command_desc(std::string_view name) {
    const auto all = command_registry();
    const auto found = std::ranges::find(all, name, &CommandDesc::name);
    return found == all.end() ? nullptr : &*found;
}

std::string camel_case_key(std::string_view snake_name) {
    std::string key;
    key.reserve(snake_name.size());
    bool upper_next = false;
    for (const char c : snake_name) {
        if (c == '_') {
            upper_next = !key.empty();
            continue;
        }
        key.push_back(upper_next && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        upper_next = false;
    }
    return key;
}

}  // namespace kestrow::commands
