// One binding per native command: the lower camel case of the snake-case command name,
// taking the command's parameters positionally and sending them under their camel-case
// keys. Written by hand until the build generates this file from the native command table;
// keep names and keys exactly as the table has them.
import type { Channel } from "../shell";
import { callCommand as call, type Result } from "./envelope";
import type {
  BodyType,
  BrowserAvailability,
  CertificateStatus,
  ContentEncoding,
  DownstreamConfig,
  ExportFormat,
  Json,
  LaunchResult,
  NetworkInfo,
  NetworkInterface,
  OnboardingCurlResult,
  ProxyConfig,
  SendRequestParams,
  SendRequestResponse,
  SessionFilter,
  SessionListResponse,
  SessionUpdate,
  StatItem,
  SystemProxyStatus,
} from "./types";

type R<T> = Promise<Result<T>>;

export const commands = {
  // Proxy
  startProxy: (config: ProxyConfig | null): R<number> => call("start_proxy", { config }),
  stopProxy: (): R<null> => call("stop_proxy"),
  restartProxy: (): R<null> => call("restart_proxy"),
  setProxyPaused: (paused: boolean): R<boolean> => call("set_proxy_paused", { paused }),
  getProxyPaused: (): R<boolean> => call("get_proxy_paused"),
  getProxyRunning: (): R<boolean> => call("get_proxy_running"),
  getConfig: (): R<ProxyConfig> => call("get_config"),
  updateConfig: (config: ProxyConfig): R<null> => call("update_config", { config }),
  setListenLocalOnly: (localOnly: boolean): R<ProxyConfig> =>
    call("set_listen_local_only", { localOnly }),
  getMetrics: (): R<Json> => call("get_metrics"),
  getKestrowDatStoreSchema: (): R<Json> => call("get_kestrow_dat_store_schema"),
  refreshTrayMenuCommand: (): R<null> => call("refresh_tray_menu_command"),
  confirmExit: (): R<null> => call("confirm_exit"),

  // System proxy
  enableSystemProxy: (host: string | null, port: number | null): R<null> =>
    call("enable_system_proxy", { host, port }),
  disableSystemProxy: (): R<null> => call("disable_system_proxy"),
  getSystemProxyStatus: (): R<SystemProxyStatus> => call("get_system_proxy_status"),

  // Root certificate
  checkRootCaStatus: (keychainLevel: "user" | "system" | null): R<CertificateStatus> =>
    call("check_root_ca_status", { keychainLevel }),
  installRootCa: (): R<string> => call("install_root_ca"),

  // Sessions
  listSessions: (filter: SessionFilter | null): R<SessionListResponse> =>
    call("list_sessions", { filter }),
  getSessionDetail: (sessionId: string): R<Json> => call("get_session_detail", { sessionId }),
  getSessionBody: (sessionId: string, bodyType: BodyType): R<number[]> =>
    call("get_session_body", { sessionId, bodyType }),
  updateSession: (sessionId: string, update: SessionUpdate): R<null> =>
    call("update_session", { sessionId, update }),
  deleteSession: (sessionId: string): R<null> => call("delete_session", { sessionId }),
  clearSessions: (): R<null> => call("clear_sessions"),
  clearUnsavedSessions: (): R<null> => call("clear_unsaved_sessions"),
  exportSessionBodyToDirectory: (sessionId: string, bodyType: BodyType, targetDir: string): R<string> =>
    call("export_session_body_to_directory", { sessionId, bodyType, targetDir }),
  exportLogs: (path: string, format: ExportFormat): R<null> => call("export_logs", { path, format }),
  getDomainStats: (): R<StatItem[]> => call("get_domain_stats"),
  getProcessStats: (): R<StatItem[]> => call("get_process_stats"),
  getDeviceStats: (): R<StatItem[]> => call("get_device_stats"),
  getMatchedRuleStats: (): R<StatItem[]> => call("get_matched_rule_stats"),
  getDnsSourceStats: (): R<StatItem[]> => call("get_dns_source_stats"),

  // Connections
  listConnections: (): R<Json[]> => call("list_connections"),
  listAllConnections: (filter: Json | null): R<Json> => call("list_all_connections", { filter }),
  getConnection: (connectionId: string): R<Json> => call("get_connection", { connectionId }),
  closeConnection: (connectionId: string): R<null> => call("close_connection", { connectionId }),
  getActiveConnectionsCount: (): R<number> => call("get_active_connections_count"),
  getConnectionStats: (): R<Json> => call("get_connection_stats"),

  // Forward rules
  getForwardRulesConfig: (): R<Json[]> => call("get_forward_rules_config"),
  updateForwardRulesConfig: (rules: Json[]): R<null> => call("update_forward_rules_config", { rules }),
  upsertForwardRuleConfig: (rule: Json): R<null> => call("upsert_forward_rule_config", { rule }),
  deleteForwardRuleConfig: (id: string): R<null> => call("delete_forward_rule_config", { id }),
  testForwardRule: (url: string): R<Json> => call("test_forward_rule", { url }),
  getRuleDnsConfigs: (): R<Json> => call("get_rule_dns_configs"),
  updateRuleDnsConfigs: (configs: Json): R<null> => call("update_rule_dns_configs", { configs }),
  getRuleRateLimits: (): R<Json> => call("get_rule_rate_limits"),
  updateRuleRateLimits: (rateLimits: Json): R<null> => call("update_rule_rate_limits", { rateLimits }),
  getRuleSettings: (): R<Json> => call("get_rule_settings"),
  updateRuleSettings: (settings: Json): R<null> => call("update_rule_settings", { settings }),
  updateUpstream: (downstreamConfig: DownstreamConfig | null): R<null> =>
    call("update_upstream", { downstreamConfig }),
  updateDns: (dnsConfig: Json): R<null> => call("update_dns", { dnsConfig }),

  // Bypass and downstream lists
  getBypassList: (): R<Json> => call("get_bypass_list"),
  updateBypassList: (bypassMode: Json): R<null> => call("update_bypass_list", { bypassMode }),
  getBypassRulesStore: (): R<Json> => call("get_bypass_rules_store"),
  updateBypassRulesStore: (bypassStore: Json): R<null> =>
    call("update_bypass_rules_store", { bypassStore }),
  getDownstreamList: (): R<Json> => call("get_downstream_list"),
  updateDownstreamList: (downstreamMode: Json): R<null> =>
    call("update_downstream_list", { downstreamMode }),
  getDownstreamRulesStore: (): R<Json> => call("get_downstream_rules_store"),
  getDefaultBypassList: (): R<string[]> => call("get_default_bypass_list"),
  getDefaultBypassGroups: (): R<Json[]> => call("get_default_bypass_groups"),
  testBypassRule: (domain: string): R<Json> => call("test_bypass_rule", { domain }),
  batchTestBypassRules: (domains: string[]): R<Json[]> => call("batch_test_bypass_rules", { domains }),
  validateBypassMode: (bypassMode: Json): R<boolean> => call("validate_bypass_mode", { bypassMode }),
  validateDomainPattern: (pattern: string): R<Json> => call("validate_domain_pattern", { pattern }),

  // Breakpoints
  resolveBreakpoint: (decision: Json): R<null> => call("resolve_breakpoint", { decision }),
  getBreakpointRuntimeConfig: (): R<Json> => call("get_breakpoint_runtime_config"),
  updateBreakpointRuntimeConfig: (config: Json): R<null> =>
    call("update_breakpoint_runtime_config", { config }),
  getPendingBreakpointHits: (): R<Json[]> => call("get_pending_breakpoint_hits"),

  // Subscriptions: the channel's handler is set by the caller before the call.
  subscribeSessionEvents: (onEvent: Channel<Json>): R<null> =>
    call("subscribe_session_events", { onEvent }),
  subscribeSystemProxyEvents: (onEvent: Channel<SystemProxyStatus>): R<null> =>
    call("subscribe_system_proxy_events", { onEvent }),
  subscribeBreakpointEvents: (onEvent: Channel<Json>): R<null> =>
    call("subscribe_breakpoint_events", { onEvent }),

  // Network and requests
  getNetworkInterfaces: (): R<NetworkInterface[]> => call("get_network_interfaces"),
  getNetworkInfo: (): R<NetworkInfo> => call("get_network_info"),
  getLanIp: (): R<string> => call("get_lan_ip"),
  sendRequest: (params: SendRequestParams): R<SendRequestResponse> => call("send_request", { params }),
  decompressContent: (body: number[], encoding: ContentEncoding): R<number[]> =>
    call("decompress_content", { body, encoding }),
  getDomainFavicon: (domainOrUrl: string): R<string | null> =>
    call("get_domain_favicon", { domainOrUrl }),

  // Launchers
  getAvailableBrowsers: (): R<BrowserAvailability> => call("get_available_browsers"),
  launchChrome: (params: Json): R<LaunchResult> => call("launch_chrome", { params }),
  launchEdge: (params: Json): R<LaunchResult> => call("launch_edge", { params }),
  launchTerminal: (params: Json): R<LaunchResult> => call("launch_terminal", { params }),
  launchElectron: (params: Json): R<LaunchResult> => call("launch_electron", { params }),
  launchElectronApp: (params: Json): R<LaunchResult> => call("launch_electron_app", { params }),
  launchDocker: (params: Json): R<LaunchResult> => call("launch_docker", { params }),
  launchJvm: (params: Json): R<LaunchResult> => call("launch_jvm", { params }),
  launchAutomaticSetup: (params: Json): R<LaunchResult> => call("launch_automatic_setup", { params }),
  prepareExistingTerminalSetup: (params: Json): R<LaunchResult> =>
    call("prepare_existing_terminal_setup", { params }),
  showMobileConfig: (params: Json): R<LaunchResult> => call("show_mobile_config", { params }),
  showManualConfig: (params: Json): R<LaunchResult> => call("show_manual_config", { params }),
  runOnboardingCurl: (params: Json): R<OnboardingCurlResult> => call("run_onboarding_curl", { params }),
};

export type Commands = typeof commands;
