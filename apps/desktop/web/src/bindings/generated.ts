// Generated at build time from the native command registry. Do not edit.

import type {
    AutomaticSetupParams,
    BatchBypassTestResult,
    BodyType,
    BreakpointDecisionRequest,
    BreakpointEvent,
    BreakpointHitEvent,
    BreakpointRuntimeConfig,
    BrowserAvailability,
    BypassMode,
    BypassRuleGroup,
    BypassRuleStore,
    BypassTestResult,
    CertificateStatus,
    ChromeParams,
    Connection,
    ConnectionFilter,
    ConnectionListResponse,
    ConnectionStats,
    ContentEncoding,
    DnsConfigs,
    DnsResolverConfig,
    DockerParams,
    DownstreamConfig,
    DownstreamRuleStore,
    ElectronAppParams,
    ElectronParams,
    ExportFormat,
    ForwardRuleConfig,
    ForwardRuleTestResult,
    JvmParams,
    KestrowDatStore,
    KeychainLevel,
    LaunchResult,
    ManualConfigParams,
    MetricsSnapshot,
    MobileConfigParams,
    NetworkInfo,
    NetworkInterface,
    OnboardingCurlParams,
    OnboardingCurlResult,
    PatternTypeInfo,
    ProxyConfig,
    RateLimitStoreConfig,
    RuleEngineSettings,
    SendRequestParams,
    SendRequestResponse,
    SessionDetailResponse,
    SessionEvent,
    SessionFilter,
    SessionListResponse,
    SessionUpdate,
    StatItem,
    SystemProxyStatus,
    TerminalParams,
} from "./types";

/** Carries one command to the native side and brings back its one answer (errors reject with the text). */
export interface CommandTransport {
    invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
}

/** A channel the interface opened; it is sent as its "__CHANNEL__:N" token. */
export interface EventChannel<T> {
    toJSON(): string;
    readonly valueType?: T;
}

/** Commands that run inline on the native side. */
export const inlineCommands: readonly string[] = ["decompress_content"];

export const commandNames = [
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
] as const;

export function createCommands(transport: CommandTransport) {
    return {
    /** Starts the proxy with the given configuration, or the current one when none is given, stores that configuration and answers the port it listens on. */
    startProxy: (config?: ProxyConfig | null): Promise<number> =>
        transport.invoke<number>("start_proxy", { config: config ?? null }),
    /** Stops the proxy gracefully. */
    stopProxy: (): Promise<null> =>
        transport.invoke<null>("stop_proxy", {}),
    /** Restarts the proxy with its current configuration. */
    restartProxy: (): Promise<null> =>
        transport.invoke<null>("restart_proxy", {}),
    /** Pauses the proxy (forwarding without interception or capture) or resumes it; answers the new state. */
    setProxyPaused: (paused: boolean): Promise<boolean> =>
        transport.invoke<boolean>("set_proxy_paused", { paused }),
    /** The paused flag. */
    getProxyPaused: (): Promise<boolean> =>
        transport.invoke<boolean>("get_proxy_paused", {}),
    /** Whether the listener really runs, not the configuration's enabled flag. */
    getProxyRunning: (): Promise<boolean> =>
        transport.invoke<boolean>("get_proxy_running", {}),
    /** Points the system proxy at this proxy. */
    enableSystemProxy: (host?: string | null, port?: number | null): Promise<null> =>
        transport.invoke<null>("enable_system_proxy", { host: host ?? null, port: port ?? null }),
    /** Turns the system proxy off. */
    disableSystemProxy: (): Promise<null> =>
        transport.invoke<null>("disable_system_proxy", {}),
    /** The system proxy's current state. */
    getSystemProxyStatus: (): Promise<SystemProxyStatus> =>
        transport.invoke<SystemProxyStatus>("get_system_proxy_status", {}),
    /** Whether the root certificate is installed and trusted. */
    checkRootCaStatus: (keychainLevel?: KeychainLevel | null): Promise<CertificateStatus> =>
        transport.invoke<CertificateStatus>("check_root_ca_status", { keychainLevel: keychainLevel ?? null }),
    /** One filtered page of sessions. */
    listSessions: (filter?: SessionFilter | null): Promise<SessionListResponse> =>
        transport.invoke<SessionListResponse>("list_sessions", { filter: filter ?? null }),
    /** Stores the user's marks on one session. */
    updateSession: (sessionId: string, update: SessionUpdate): Promise<null> =>
        transport.invoke<null>("update_session", { sessionId, update }),
    /** One complete session. */
    getSessionDetail: (sessionId: string): Promise<SessionDetailResponse> =>
        transport.invoke<SessionDetailResponse>("get_session_detail", { sessionId }),
    /** The request or response body, from memory or from its file. */
    getSessionBody: (sessionId: string, bodyType: BodyType): Promise<number[]> =>
        transport.invoke<number[]>("get_session_body", { sessionId, bodyType }),
    /** Copies or writes one body into a directory the user chose; answers the written file's path. */
    exportSessionBodyToDirectory: (sessionId: string, bodyType: BodyType, targetDir: string): Promise<string> =>
        transport.invoke<string>("export_session_body_to_directory", { sessionId, bodyType, targetDir }),
    /** Deletes all sessions, then the connection records no session refers to. */
    clearSessions: (): Promise<null> =>
        transport.invoke<null>("clear_sessions", {}),
    /** Deletes the sessions that are not important and have no note and no colours. */
    clearUnsavedSessions: (): Promise<null> =>
        transport.invoke<null>("clear_unsaved_sessions", {}),
    /** Session counts per domain. */
    getDomainStats: (): Promise<StatItem[]> =>
        transport.invoke<StatItem[]>("get_domain_stats", {}),
    /** Session counts per client process. */
    getProcessStats: (): Promise<StatItem[]> =>
        transport.invoke<StatItem[]>("get_process_stats", {}),
    /** Session counts per client address. */
    getDeviceStats: (): Promise<StatItem[]> =>
        transport.invoke<StatItem[]>("get_device_stats", {}),
    /** Session counts per matched rule. */
    getMatchedRuleStats: (): Promise<StatItem[]> =>
        transport.invoke<StatItem[]>("get_matched_rule_stats", {}),
    /** Session counts per DNS source. */
    getDnsSourceStats: (): Promise<StatItem[]> =>
        transport.invoke<StatItem[]>("get_dns_source_stats", {}),
    /** Deletes one session's record, then its connection record when no other stored session refers to it. */
    deleteSession: (sessionId: string): Promise<null> =>
        transport.invoke<null>("delete_session", { sessionId }),
    /** The stored forward rules. */
    getForwardRulesConfig: (): Promise<ForwardRuleConfig[]> =>
        transport.invoke<ForwardRuleConfig[]>("get_forward_rules_config", {}),
    /** Replaces all forward rules, stores them and reloads the rule engine at once. */
    updateForwardRulesConfig: (rules: ForwardRuleConfig[]): Promise<null> =>
        transport.invoke<null>("update_forward_rules_config", { rules }),
    /** Inserts or replaces one rule by its id, stores and reloads. */
    upsertForwardRuleConfig: (rule: ForwardRuleConfig): Promise<null> =>
        transport.invoke<null>("upsert_forward_rule_config", { rule }),
    /** Deletes one rule by its id, stores and reloads. */
    deleteForwardRuleConfig: (id: string): Promise<null> =>
        transport.invoke<null>("delete_forward_rule_config", { id }),
    /** The rule store's DNS environments and hosts. */
    getRuleDnsConfigs: (): Promise<DnsConfigs> =>
        transport.invoke<DnsConfigs>("get_rule_dns_configs", {}),
    /** Stores the DNS environments and hosts. */
    updateRuleDnsConfigs: (configs: DnsConfigs): Promise<null> =>
        transport.invoke<null>("update_rule_dns_configs", { configs }),
    /** The global speed limits. */
    getRuleRateLimits: (): Promise<RateLimitStoreConfig> =>
        transport.invoke<RateLimitStoreConfig>("get_rule_rate_limits", {}),
    /** Stores the global speed limits. */
    updateRuleRateLimits: (rateLimits: RateLimitStoreConfig): Promise<null> =>
        transport.invoke<null>("update_rule_rate_limits", { rateLimits }),
    /** The rule engine's settings. */
    getRuleSettings: (): Promise<RuleEngineSettings> =>
        transport.invoke<RuleEngineSettings>("get_rule_settings", {}),
    /** Stores the rule engine's settings. */
    updateRuleSettings: (settings: RuleEngineSettings): Promise<null> =>
        transport.invoke<null>("update_rule_settings", { settings }),
    /** Installs the upstream proxy, or removes it when none is given, without a restart, and stores it. */
    updateUpstream: (downstreamConfig?: DownstreamConfig | null): Promise<null> =>
        transport.invoke<null>("update_upstream", { downstreamConfig: downstreamConfig ?? null }),
    /** Replaces the DNS resolver without a restart and stores its configuration. */
    updateDns: (dnsConfig: DnsResolverConfig): Promise<null> =>
        transport.invoke<null>("update_dns", { dnsConfig }),
    /** Sets the bypass list without a restart and stores it. */
    updateBypassList: (bypassMode: BypassMode): Promise<null> =>
        transport.invoke<null>("update_bypass_list", { bypassMode }),
    /** The current bypass list. */
    getBypassList: (): Promise<BypassMode> =>
        transport.invoke<BypassMode>("get_bypass_list", {}),
    /** The bypass mode with its grouped rules. */
    getBypassRulesStore: (): Promise<BypassRuleStore> =>
        transport.invoke<BypassRuleStore>("get_bypass_rules_store", {}),
    /** Checks, applies and stores the bypass mode with its grouped rules. */
    updateBypassRulesStore: (bypassStore: BypassRuleStore): Promise<null> =>
        transport.invoke<null>("update_bypass_rules_store", { bypassStore }),
    /** Sets which hosts go through the upstream proxy and stores it. */
    updateDownstreamList: (downstreamMode: BypassMode): Promise<null> =>
        transport.invoke<null>("update_downstream_list", { downstreamMode }),
    /** The current downstream list. */
    getDownstreamList: (): Promise<BypassMode> =>
        transport.invoke<BypassMode>("get_downstream_list", {}),
    /** Mode, white list, black list and proxy, so that the interface can switch lists. */
    getDownstreamRulesStore: (): Promise<DownstreamRuleStore> =>
        transport.invoke<DownstreamRuleStore>("get_downstream_rules_store", {}),
    /** The platform's default bypass patterns. */
    getDefaultBypassList: (): Promise<string[]> =>
        transport.invoke<string[]>("get_default_bypass_list", {}),
    /** The platform's default bypass groups. */
    getDefaultBypassGroups: (): Promise<BypassRuleGroup[]> =>
        transport.invoke<BypassRuleGroup[]>("get_default_bypass_groups", {}),
    /** Tests one domain against the bypass list. */
    testBypassRule: (domain: string): Promise<BypassTestResult> =>
        transport.invoke<BypassTestResult>("test_bypass_rule", { domain }),
    /** Checks the patterns of a bypass list. */
    validateBypassMode: (bypassMode: BypassMode): Promise<boolean> =>
        transport.invoke<boolean>("validate_bypass_mode", { bypassMode }),
    /** Classifies one pattern as exact, wildcard or wildcard suffix. */
    validateDomainPattern: (pattern: string): Promise<PatternTypeInfo> =>
        transport.invoke<PatternTypeInfo>("validate_domain_pattern", { pattern }),
    /** Tests many domains against the bypass list. */
    batchTestBypassRules: (domains: string[]): Promise<BatchBypassTestResult[]> =>
        transport.invoke<BatchBypassTestResult[]>("batch_test_bypass_rules", { domains }),
    /** Writes the 200 most recently created stored sessions to a file as JSON, HAR or PCAP. */
    exportLogs: (path: string, format: ExportFormat): Promise<null> =>
        transport.invoke<null>("export_logs", { path, format }),
    /** Rebuilds the tray menu. */
    refreshTrayMenuCommand: (): Promise<null> =>
        transport.invoke<null>("refresh_tray_menu_command", {}),
    /** Installs the root certificate into the system trust store. */
    installRootCa: (): Promise<string> =>
        transport.invoke<string>("install_root_ca", {}),
    /** The traffic counters. */
    getMetrics: (): Promise<MetricsSnapshot> =>
        transport.invoke<MetricsSnapshot>("get_metrics", {}),
    /** A default value of the data file's shape, so that its type reaches the interface's bindings. */
    getKestrowDatStoreSchema: (): Promise<KestrowDatStore> =>
        transport.invoke<KestrowDatStore>("get_kestrow_dat_store_schema", {}),
    /** The current proxy configuration. */
    getConfig: (): Promise<ProxyConfig> =>
        transport.invoke<ProxyConfig>("get_config", {}),
    /** Applies and stores a proxy configuration. */
    updateConfig: (config: ProxyConfig): Promise<null> =>
        transport.invoke<null>("update_config", { config }),
    /** After the user agreed to quit: marks the exit confirmed, cleans up and exits. */
    confirmExit: (): Promise<null> =>
        transport.invoke<null>("confirm_exit", {}),
    /** Switches the listen address between "127.0.0.1" and "0.0.0.0", stores it and restarts the proxy. */
    setListenLocalOnly: (localOnly: boolean): Promise<ProxyConfig> =>
        transport.invoke<ProxyConfig>("set_listen_local_only", { localOnly }),
    /** Streams live session events to the channel. */
    subscribeSessionEvents: (onEvent: EventChannel<SessionEvent>): Promise<null> =>
        transport.invoke<null>("subscribe_session_events", { onEvent }),
    /** Streams system-proxy status changes to the channel. */
    subscribeSystemProxyEvents: (onEvent: EventChannel<SystemProxyStatus>): Promise<null> =>
        transport.invoke<null>("subscribe_system_proxy_events", { onEvent }),
    /** Streams breakpoint events to the channel. */
    subscribeBreakpointEvents: (onEvent: EventChannel<BreakpointEvent>): Promise<null> =>
        transport.invoke<null>("subscribe_breakpoint_events", { onEvent }),
    /** Resolves one waiting breakpoint hit. */
    resolveBreakpoint: (decision: BreakpointDecisionRequest): Promise<null> =>
        transport.invoke<null>("resolve_breakpoint", { decision }),
    /** The breakpoint limit in force. */
    getBreakpointRuntimeConfig: (): Promise<BreakpointRuntimeConfig> =>
        transport.invoke<BreakpointRuntimeConfig>("get_breakpoint_runtime_config", {}),
    /** The hits waiting for a decision. */
    getPendingBreakpointHits: (): Promise<BreakpointHitEvent[]> =>
        transport.invoke<BreakpointHitEvent[]>("get_pending_breakpoint_hits", {}),
    /** Sets the breakpoint limit. */
    updateBreakpointRuntimeConfig: (config: BreakpointRuntimeConfig): Promise<null> =>
        transport.invoke<null>("update_breakpoint_runtime_config", { config }),
    /** All stored connections. */
    listConnections: (): Promise<Connection[]> =>
        transport.invoke<Connection[]>("list_connections", {}),
    /** Stored connections, filtered and paged. */
    listAllConnections: (filter?: ConnectionFilter | null): Promise<ConnectionListResponse> =>
        transport.invoke<ConnectionListResponse>("list_all_connections", { filter: filter ?? null }),
    /** One connection. */
    getConnection: (connectionId: string): Promise<Connection> =>
        transport.invoke<Connection>("get_connection", { connectionId }),
    /** Marks one stored connection record as closed. */
    closeConnection: (connectionId: string): Promise<null> =>
        transport.invoke<null>("close_connection", { connectionId }),
    /** The number of active connections. */
    getActiveConnectionsCount: (): Promise<number> =>
        transport.invoke<number>("get_active_connections_count", {}),
    /** Connection totals by state and protocol. */
    getConnectionStats: (): Promise<ConnectionStats> =>
        transport.invoke<ConnectionStats>("get_connection_stats", {}),
    /** The addresses of the machine's network interfaces. */
    getNetworkInterfaces: (): Promise<NetworkInterface[]> =>
        transport.invoke<NetworkInterface[]>("get_network_interfaces", {}),
    /** Host name, primary LAN addresses and all interfaces. */
    getNetworkInfo: (): Promise<NetworkInfo> =>
        transport.invoke<NetworkInfo>("get_network_info", {}),
    /** The primary LAN IPv4 address. */
    getLanIp: (): Promise<string> =>
        transport.invoke<string>("get_lan_ip", {}),
    /** Matches one URL against the loaded forward rules. */
    testForwardRule: (url: string): Promise<ForwardRuleTestResult> =>
        transport.invoke<ForwardRuleTestResult>("test_forward_rule", { url }),
    /** Sends one composed request, directly or through a given proxy. */
    sendRequest: (params: SendRequestParams): Promise<SendRequestResponse> =>
        transport.invoke<SendRequestResponse>("send_request", { params }),
    /** The path of the cached site icon, fetched when absent; null on failure. */
    getDomainFavicon: (domainOrUrl: string): Promise<string | null> =>
        transport.invoke<string | null>("get_domain_favicon", { domainOrUrl }),
    /** Decodes a body. */
    decompressContent: (body: number[], encoding: ContentEncoding): Promise<number[]> =>
        transport.invoke<number[]>("decompress_content", { body, encoding }),
    /** Which Chromium-based browsers are installed. */
    getAvailableBrowsers: (): Promise<BrowserAvailability> =>
        transport.invoke<BrowserAvailability>("get_available_browsers", {}),
    /** Starts Chrome through the proxy. */
    launchChrome: (params: ChromeParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_chrome", { params }),
    /** Starts Edge through the proxy. */
    launchEdge: (params: ChromeParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_edge", { params }),
    /** Opens a terminal with the proxy variables set. */
    launchTerminal: (params: TerminalParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_terminal", { params }),
    /** Instructions for running Electron applications through the proxy. */
    launchElectron: (params: ElectronParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_electron", { params }),
    /** Starts an Electron application through the proxy. */
    launchElectronApp: (params: ElectronAppParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_electron_app", { params }),
    /** Proxy instructions for containers. */
    launchDocker: (params: DockerParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_docker", { params }),
    /** Proxy instructions for JVM programs. */
    launchJvm: (params: JvmParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_jvm", { params }),
    /** Writes the setup scripts and opens a terminal that sources them. */
    launchAutomaticSetup: (params: AutomaticSetupParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("launch_automatic_setup", { params }),
    /** One test request through the proxy. */
    runOnboardingCurl: (params: OnboardingCurlParams): Promise<OnboardingCurlResult> =>
        transport.invoke<OnboardingCurlResult>("run_onboarding_curl", { params }),
    /** Writes the setup scripts and answers the command that sources them in an open terminal. */
    prepareExistingTerminalSetup: (params: AutomaticSetupParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("prepare_existing_terminal_setup", { params }),
    /** Setup instructions for Android and iOS devices. */
    showMobileConfig: (params: MobileConfigParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("show_mobile_config", { params }),
    /** General manual proxy instructions. */
    showManualConfig: (params: ManualConfigParams): Promise<LaunchResult> =>
        transport.invoke<LaunchResult>("show_manual_config", { params }),
    };
}

export type Commands = ReturnType<typeof createCommands>;
