// Generated at build time from the native command registry and the descriptions of the native
// record writers. Do not edit.

import type {
    BatchBypassTestResult,
    BrowserAvailability,
    BypassTestResult,
    ContentEncoding,
    DockerParams,
    ElectronAppParams,
    ElectronParams,
    ExportFormat,
    ForwardRuleTestResult,
    JvmParams,
    KestrowDatStore,
    LaunchResult,
    ManualConfigParams,
    MobileConfigParams,
    NetworkInfo,
    NetworkInterface,
    OnboardingCurlParams,
    OnboardingCurlResult,
    PatternTypeInfo,
    SendRequestResponse,
    TerminalParams,
} from "./types";

// The records the native side reads and writes. It writes every key (absent values are null); a key
// marked optional has a default when it reads the record and may be left out.

export interface AutomaticSetupParams {
    proxy_config: ProxyConfigParams;
    shell: string | null;
}

export type BodyPreviewKind = "text" | "binary" | "empty" | "unknown";

export type BodyType = "Request" | "Response";

export interface BreakpointCondition {
    field: string;
    operator: BreakpointOperator;
    value?: string;
}

export interface BreakpointConditionGroup {
    logic?: string | null;
    conditions?: BreakpointCondition[];
}

export type BreakpointDecisionAction = "continue" | "continue_with_patch" | "abort";

export interface BreakpointDecisionRequest {
    hit_id: string;
    action: BreakpointDecisionAction;
    patch: BreakpointPatch | null;
}

export type BreakpointEvent =
    | {
        type: "Hit";
        data: BreakpointHitEvent;
    }
    | {
        type: "Skipped";
        data: BreakpointSkippedEvent;
    }
    | {
        type: "Resolved";
        data: BreakpointResolvedEvent;
    };

export interface BreakpointHitEvent {
    hit_id: string;
    session_id: string | null;
    rule_id: string;
    rule_name: string | null;
    action_id: string | null;
    stage: BreakpointStage;
    priority: number;
    timeout_sec: number;
    request: BreakpointRequestSnapshot | null;
    response: BreakpointResponseSnapshot | null;
    redirect_context: BreakpointRedirectContext | null;
    timestamp_ms: number;
}

export type BreakpointMode = "request" | "response" | "both";

export type BreakpointOperator = "eq" | "not_eq" | "contains" | "not_contains" | "gt" | "gte" | "lt" | "lte" | "exists";

export interface BreakpointPatch {
    method: string | null;
    url: string | null;
    status_code: number | null;
    status_message: string | null;
    headers: HeaderEntry[] | null;
    body: string | null;
}

export interface BreakpointRedirectContext {
    source_url: string;
    location: string;
    status_code: number;
    hop_index: number;
}

export interface BreakpointRequestSnapshot {
    method: string;
    url: string;
    headers: HeaderEntry[];
    body_kind: BodyPreviewKind;
    body_size: number | null;
    content_type: string | null;
    body_text: string | null;
    body_base64: string | null;
    body: string | null;
}

export interface BreakpointResolvedEvent {
    hit_id: string;
    stage: BreakpointStage;
    action: BreakpointDecisionAction;
    timeout: boolean;
    timestamp_ms: number;
}

export interface BreakpointResponseSnapshot {
    status_code: number;
    status_message: string | null;
    headers: HeaderEntry[];
    body_kind: BodyPreviewKind;
    body_size: number | null;
    content_type: string | null;
    body_text: string | null;
    body_base64: string | null;
    body: string | null;
}

export interface BreakpointRuntimeConfig {
    max_pending: number;
}

export interface BreakpointSkippedEvent {
    session_id: string | null;
    rule_id: string;
    action_id: string | null;
    stage: BreakpointStage;
    reason: string;
    timestamp_ms: number;
}

export type BreakpointStage = "request" | "response";

export type BypassListMode = "Disabled" | "Whitelist" | "Blacklist";

export type BypassMode = "Disabled" | {
    Whitelist: DomainPattern[];
} | {
    Blacklist: DomainPattern[];
};

export interface BypassRuleEntry {
    pattern: DomainPattern;
    enabled?: boolean;
}

export interface BypassRuleGroup {
    id: string;
    name: string;
    enabled?: boolean;
    system?: boolean;
    entries?: BypassRuleEntry[];
}

export interface BypassRuleStore {
    mode?: BypassListMode;
    whitelistGroups?: BypassRuleGroup[];
    blacklistGroups?: BypassRuleGroup[];
}

export interface CertificateStatus {
    installed: boolean;
    trusted: boolean;
    fingerprint: string;
    platform: string;
}

export interface ChromeParams {
    profile: string;
    proxy_server: string;
    mode: string | null;
    close_confirmed: boolean | null;
    url: string | null;
}

export type CloseReason = "Normal" | "ClientDisconnect" | "ServerDisconnect" | "Timeout" | "RuleRejected" | {
    Error: string;
};

export interface ConfigStoreWarning {
    section: string;
    pointer: string;
    id: string | null;
    reason: string;
}

export interface Connection {
    id: string;
    client_addr: string;
    server_addr: string | null;
    protocol: string;
    state: ConnectionState;
    created_at: number;
    closed_at: number | null;
    client_process_info: ProcessInfo | null;
    close_reason: CloseReason | null;
    close_reason_message: string | null;
}

export interface ConnectionAccepted {
    connection_id: string;
    client_addr: string;
    protocol: string;
    proxy_protocol: string;
    timestamp: number;
    client_process_info: ProcessInfo | null;
}

export interface ConnectionClosed {
    connection_id: string;
    reason: CloseReason;
    reason_message: string;
    timestamp: number;
}

export interface ConnectionFilter {
    state: string | null;
    protocol: string | null;
    client_addr: string | null;
    limit: number | null;
    offset: number | null;
}

export interface ConnectionListResponse {
    connections: Connection[];
    total: number;
}

export type ConnectionState = "Active" | "Completed";

export interface ConnectionStats {
    total: number;
    active: number;
    completed: number;
    by_protocol: Record<string, number>;
}

export interface DataTransferred {
    session_id: string;
    bytes_sent: number;
    bytes_received: number;
    timestamp: number;
}

export type DelayMsConfig = number | {
    min: number;
    max: number;
};

export interface DnsConfigs {
    defaultEnvironment?: string;
    environments?: Record<string, DnsEnvironment>;
    globalHosts?: Record<string, DnsHostEntry>;
}

export interface DnsEnvironment {
    hosts?: Record<string, DnsHostEntry>;
}

export interface DnsHostEntry {
    ip: string;
    enabled?: boolean;
}

export type DnsResolveMode = "default" | "custom";

export interface DnsResolved {
    session_id: string;
    result: DnsResult;
    timestamp: number;
}

export interface DnsResolverConfig {
    custom_servers: string[];
    hosts: Record<string, string>;
    enable_dot: boolean;
    cache_ttl: number;
}

export interface DnsResult {
    domain: string;
    ip: string;
    duration_ms: number;
    source?: DnsSource;
}

export type DnsSource = "system_resolver" | "global_config" | "rule";

export type DomainPattern =
    | {
        Exact: string;
    }
    | {
        Wildcard: string;
    }
    | {
        WildcardSuffix: string;
    };

export interface DownstreamConfig {
    proxy_type: ProxyType;
    host: string;
    port: number;
    auth: ProxyAuth | null;
    tls_insecure: boolean;
    force_downstream_dns?: boolean;
    enabled?: boolean;
}

export interface DownstreamRuleStore {
    mode?: BypassListMode;
    whitelist?: DomainPattern[];
    blacklist?: DomainPattern[];
    proxy?: DownstreamConfig | null;
}

export interface ExportLogsResult {
    written: number;
}

export interface ForwardRuleConfig {
    id: string;
    description: string;
    enabled: boolean;
    builtin?: boolean;
    stopAfterMatched?: boolean;
    match?: RuleMatchConfig;
    responseFilter?: ResponseFilterConfig | null;
    actions?: RuleActionConfig[];
}

export interface HeaderEntry {
    name: string;
    value: string;
}

export type JsonPatchOperationConfig =
    | {
        op: "set";
        path: string;
        value: unknown;
    }
    | {
        op: "remove";
        path: string;
    }
    | {
        op: "rename";
        from: string;
        to: string;
    };

export type KeychainLevel = "user" | "system";

export interface MatchedRule {
    rule_id: string;
    rule_name: string | null;
    matched_conditions: string[];
    action_type: string;
}

export interface MethodMatcherConfig {
    type: MethodMatcherTypeConfig;
    value: MethodMatcherValueConfig;
}

export type MethodMatcherTypeConfig = "single" | "list";

export type MethodMatcherValueConfig = string | string[];

export interface MetricsSnapshot {
    total_connections: number;
    active_connections: number;
    total_bytes_sent: number;
    total_bytes_received: number;
    protocol_counts: Record<string, number>;
}

export interface ModifyHeaderEntryConfig {
    key: string;
    value: string;
}

export interface ModifyRequestConfig {
    id: string | null;
    enabled?: boolean | null;
    operations?: ModifyRequestOperationConfig[];
}

export type ModifyRequestOperationConfig =
    | {
        type: "rewrite_request_target";
        method: string | null;
        url: string | null;
    }
    | {
        type: "set_request_headers";
        entries: ModifyHeaderEntryConfig[];
    }
    | {
        type: "remove_request_headers";
        keys: string[];
    }
    | {
        type: "rename_request_headers";
        entries: RenameHeaderEntryConfig[];
    }
    | {
        type: "replace_request_body";
        bodyType: ReplaceBodyTypeConfig;
        content: string;
        formEntries: ModifyHeaderEntryConfig[] | null;
        contentType: string | null;
    }
    | {
        type: "patch_json_request_body";
        operations: JsonPatchOperationConfig[];
    }
    | {
        type: "text_replace_request_body";
        find: string;
        replace: string;
        useRegex: boolean | null;
        replaceAll: boolean | null;
    };

export interface ModifyResponseConfig {
    id: string | null;
    enabled?: boolean | null;
    operations?: ModifyResponseOperationConfig[];
}

export type ModifyResponseOperationConfig =
    | {
        type: "rewrite_response_status";
        statusCode: number | null;
        statusMessage: string | null;
    }
    | {
        type: "set_response_headers";
        entries: ModifyHeaderEntryConfig[];
    }
    | {
        type: "remove_response_headers";
        keys: string[];
    }
    | {
        type: "rename_response_headers";
        entries: RenameHeaderEntryConfig[];
    }
    | {
        type: "replace_response_body";
        bodyType: ReplaceBodyTypeConfig;
        content: string;
        formEntries: ModifyHeaderEntryConfig[] | null;
        contentType: string | null;
    }
    | {
        type: "patch_json_response_body";
        operations: JsonPatchOperationConfig[];
    }
    | {
        type: "text_replace_response_body";
        find: string;
        replace: string;
        useRegex: boolean | null;
        replaceAll: boolean | null;
    };

export type OriginProtocolConfig = "http" | "https" | "all";

export interface PortMatcherConfig {
    type: PortMatcherTypeConfig;
    value: PortMatcherValueConfig;
}

export type PortMatcherTypeConfig = "single" | "range" | "list";

export type PortMatcherValueConfig = number | [number, number] | number[];

export interface ProcessInfo {
    command: string;
    pid: number;
    user: string;
    fd: string;
    type: string;
    device: string;
    size_off: string;
    node: string;
    name: string;
    icon_path: string | null;
}

export interface ProxyAuth {
    username: string;
    password: string;
}

export interface ProxyConfig {
    host?: string;
    port: number;
    enable_mitm: boolean;
    bypass_list: BypassMode;
    downstream_list?: BypassMode;
    downstream_proxy?: DownstreamConfig | null;
    dns_config: DnsResolverConfig;
    enabled: boolean;
    max_sessions: number;
    connection_timeout: number;
    request_body_threshold_bytes?: number;
    response_body_threshold_bytes?: number;
    capture_full_body_enabled?: boolean;
    body_size_limit?: number;
}

export interface ProxyConfigParams {
    host: string;
    port: number;
    httpProxy: string;
    httpsProxy: string;
}

export interface ProxyInfo {
    proxy_type: string;
    address: string;
    auth: string | null;
    config_name: string | null;
    config_id: string | null;
    insecure?: boolean;
}

export interface ProxySelected {
    session_id: string;
    proxy: ProxyInfo;
    timestamp: number;
}

export type ProxyType = "Http" | "Https" | "Socks5";

export type RateLimitModeConfig = "throttle" | "offline";

export interface RateLimitStoreConfig {
    requestSpeed?: SpeedLimitConfig | null;
    responseSpeed?: SpeedLimitConfig | null;
}

export interface RecordingStatus {
    ok: boolean;
    reason: string | null;
}

export type RejectModeConfig = "response" | "network_error";

export interface RenameHeaderEntryConfig {
    oldKey: string;
    newKey: string;
}

export type ReplaceBodyTypeConfig = "json" | "raw" | "x-www-form-urlencoded";

export interface RequestInfo {
    method: string;
    url: string;
    headers: Record<string, string>;
    http_version: string | null;
    body_size: number | null;
    body_truncated: boolean;
    content_length: number | null;
    body_storage: string | null;
    body_type: string | null;
    body: number[] | null;
}

export interface RequestReceived {
    session_id: string;
    request: RequestInfo;
    timestamp: number;
}

export type ResponseConditionConfig =
    | {
        field: "status";
        op: ResponseFilterComparisonConfig;
        value: number;
    }
    | {
        field: "header";
        key: string;
        op: ResponseFilterComparisonConfig;
        value: string | null;
    }
    | {
        field: "content_type";
        op: ResponseFilterComparisonConfig;
        value: string;
    }
    | {
        field: "body";
        op: ResponseFilterComparisonConfig;
        value: string;
    }
    | {
        field: "response_source";
        op: ResponseFilterComparisonConfig;
        value: ResponseSourceConfig;
    };

export type ResponseFilterComparisonConfig = "eq" | "neq" | "gt" | "lt" | "gte" | "lte" | "contains" | "equals" | "exists" | "regex";

export interface ResponseFilterConfig {
    logic?: ResponseFilterLogicConfig;
    conditions?: ResponseConditionConfig[];
}

export type ResponseFilterLogicConfig = "or" | "and";

export interface ResponseInfo {
    status_code: number;
    status_message: string | null;
    headers: Record<string, string>;
    set_cookies: string[];
    http_version: string | null;
    body_size: number | null;
    body_truncated: boolean;
    content_length: number | null;
    body_storage: string | null;
    body_type: string | null;
    body: number[] | null;
    is_streaming: boolean | null;
    response_cancelled: boolean | null;
    ssl: ResponseSslInfo | null;
}

export interface ResponseReceived {
    session_id: string;
    response: ResponseInfo;
    timestamp: number;
}

export type ResponseSourceConfig = "local" | "remote";

export interface ResponseSslInfo {
    encrypted: boolean;
    reason: SslInterceptReason | null;
    domain: string | null;
    client_ip: string | null;
    client_scope: SslClientScope | null;
}

export type RuleActionConfig =
    | {
        type: "forward";
        id: string | null;
        enabled?: boolean | null;
        subType: string;
        target: string | null;
        filePath: string | null;
        mimeType: string | null;
        content: string | null;
        headers: Record<string, string> | null;
        statusCode: number | null;
        missingStatusCode: number | null;
        followRedirects: boolean | null;
        timeoutMs: number | null;
        protocol: string | null;
    }
    | { type: "modify_request" } & ModifyRequestConfig
    | { type: "modify_response" } & ModifyResponseConfig
    | {
        type: "reject";
        id: string | null;
        enabled?: boolean | null;
        mode?: RejectModeConfig;
        status: number;
        reason: string | null;
    }
    | {
        type: "rate_limit";
        id: string | null;
        enabled?: boolean | null;
        mode?: RateLimitModeConfig;
        requestSpeed: SpeedLimitConfig | null;
        responseSpeed: SpeedLimitConfig | null;
    }
    | {
        type: "delay_request";
        id: string | null;
        enabled?: boolean | null;
        delayMs: DelayMsConfig;
    }
    | {
        type: "delay_response";
        id: string | null;
        enabled?: boolean | null;
        delayMs: DelayMsConfig;
    }
    | {
        type: "select_upstream_proxy";
        id: string | null;
        enabled?: boolean | null;
        proxyType: ProxyType;
        host: string;
        port: number;
        auth: ProxyAuth | null;
        tlsInsecure?: boolean;
    }
    | {
        type: "dns_resolve";
        id: string | null;
        enabled?: boolean | null;
        mode?: DnsResolveMode;
        ip: string | null;
    }
    | {
        type: "breakpoint";
        id: string | null;
        enabled?: boolean | null;
        mode: BreakpointMode;
        timeoutSec: number | null;
        condition: BreakpointConditionGroup | null;
        priority: number | null;
        preset: string | null;
    };

export interface RuleEngineSettings {
    enableLogging?: boolean;
}

export interface RuleMatchConfig {
    domain: StringMatcherConfig | null;
    domains?: StringMatcherConfig[] | null;
    originProtocol: OriginProtocolConfig | null;
    port: PortMatcherConfig | null;
    path: StringMatcherConfig | null;
    query: Record<string, StringMatcherConfig> | null;
    method: MethodMatcherConfig | null;
    headers: Record<string, StringMatcherConfig> | null;
}

export interface SendRequestParams {
    url: string;
    method: string;
    headers: Record<string, string>;
    body: string | null;
    proxy: string | null;
    body_base64: string | null;
}

export interface ServerConnected {
    session_id: string;
    server_addr: string;
    downstream_proxy_addr: string | null;
    timestamp: number;
}

export interface SessionCompleted {
    session_id: string;
    connection_id: string;
    protocol: string;
    domain: string | null;
    method: string;
    url: string;
    status_code: number;
    status_message: string | null;
    timing: Timing;
    timing_detail: StageTiming | null;
    error: boolean;
    error_msg: string | null;
    tls: TlsInfo | null;
    proxy: ProxyInfo | null;
    request: RequestInfo | null;
    response: ResponseInfo | null;
    dns: DnsResult | null;
    timestamp: number;
    server_addr: string | null;
    downstream_proxy_addr: string | null;
    user_agent: string | null;
    client_ip: string | null;
    client_port: string | null;
    process_id: string | null;
    process_name: string | null;
    process_icon_path: string | null;
    parent_session_id: string | null;
    stream_id: number | null;
    resource_type: string | null;
    matched_rules: MatchedRule[];
}

export interface SessionDetailResponse {
    id: string;
    connection_id: string;
    protocol: string;
    method: string;
    url: string;
    status_code: number;
    request_headers: Record<string, string>;
    response_headers: Record<string, string>;
    timing: Timing;
    timing_detail: unknown | null;
    tls: unknown | null;
    proxy: unknown | null;
    request: unknown | null;
    response: unknown | null;
    dns: unknown | null;
    created_at: number;
    has_request_body: boolean;
    has_response_body: boolean;
    client_ip: string | null;
    client_port: string | null;
    process_id: string | null;
    process_name: string | null;
    user_agent: string | null;
}

export type SessionEvent =
    | {
        type: "ConnectionAccepted";
        data: ConnectionAccepted;
    }
    | {
        type: "ConnectionClosed";
        data: ConnectionClosed;
    }
    | {
        type: "SessionStarted";
        data: SessionStarted;
    }
    | {
        type: "SessionCompleted";
        data: SessionCompleted;
    }
    | {
        type: "TcpConnected";
        data: TcpConnected;
    }
    | {
        type: "TlsHandshakeComplete";
        data: TlsHandshakeComplete;
    }
    | {
        type: "TlsHandshakeFailed";
        data: TlsHandshakeFailed;
    }
    | {
        type: "ProxySelected";
        data: ProxySelected;
    }
    | {
        type: "DnsResolved";
        data: DnsResolved;
    }
    | {
        type: "RequestReceived";
        data: RequestReceived;
    }
    | {
        type: "ResponseReceived";
        data: ResponseReceived;
    }
    | {
        type: "DataTransferred";
        data: DataTransferred;
    }
    | {
        type: "ServerConnected";
        data: ServerConnected;
    };

export interface SessionFilter {
    domain: string | null;
    method: string | null;
    status_code: number | null;
    time_range: number[] | null;
    page: number | null;
    page_size: number | null;
    sort_by: string | null;
    sort_order: string | null;
    is_pinned: boolean | null;
    is_important: boolean | null;
}

export interface SessionListResponse {
    sessions: SessionSummary[];
    total: number;
    page: number;
    page_size: number;
}

export interface SessionStarted {
    session_id: string;
    connection_id: string;
    protocol: string;
    timestamp: number;
    server_addr: string;
    parent_session_id: string | null;
    stream_id: number | null;
    method: string | null;
    url: string | null;
    process_icon_path: string | null;
}

export type SessionState = "started" | "tcp_connected" | "tls_handshaking" | "tls_established" | "dns_resolving" | "dns_resolved" | "request_received" | "response_receiving" | "response_received" | "completed";

export interface SessionSummary {
    id: string;
    connection_id: string;
    protocol: string;
    method: string;
    url: string;
    domain: string;
    status_code: number;
    state: SessionState;
    proxy_protocol: string;
    error: boolean;
    error_msg: string | null;
    created_at: number;
    completed_at: number | null;
    timing: Timing;
    client_ip: string | null;
    client_port: string | null;
    process_id: string | null;
    process_name: string | null;
    process_icon_path: string | null;
    downstream_proxy_ip: string | null;
    downstream_proxy_port: string | null;
    server_ip: string | null;
    server_port: string | null;
    is_bypass: boolean;
    dns_source: string | null;
    matched_rules: MatchedRule[];
    user_agent: string | null;
    tls_info: TlsInfo | null;
    request: RequestInfo;
    response: ResponseInfo;
    resource_type: string | null;
    is_pinned: boolean;
    is_important: boolean;
    note: string | null;
    colors: string | null;
}

export interface SessionUpdate {
    is_pinned: boolean | null;
    is_important: boolean | null;
    note: string | null;
    colors: string | null;
}

export interface SpeedLimitConfig {
    max: number;
    burst: number | null;
}

export type SslClientScope = "local" | "lan";

export type SslInterceptReason = "root_ca_not_installed" | "root_ca_not_trusted" | "domain_not_enabled" | "unknown";

export interface StageTiming {
    dns_ms: number | null;
    tcp_ms: number | null;
    tls_ms: number | null;
    ttfb_ms: number | null;
    download_ms: number | null;
    total_ms: number | null;
    started_at_ms: number | null;
    completed_at_ms: number | null;
    tcp_started_at_ms: number | null;
    tcp_completed_at_ms: number | null;
    tls_started_at_ms: number | null;
    tls_completed_at_ms: number | null;
}

export interface StatItem {
    value: string;
    label: string;
    count: number;
}

export interface StringMatcherConfig {
    type: StringMatcherTypeConfig;
    value: string;
}

export type StringMatcherTypeConfig = "exact" | "wildcard" | "regex" | "exists" | "template";

export interface SystemProxyStatus {
    enabled: boolean;
    host: string | null;
    port: number | null;
    proxy_address: string | null;
    is_self_proxy: boolean;
}

export interface TcpConnected {
    session_id: string;
    connect_duration_ms: number;
    dns_ms: number;
    timestamp: number;
}

export interface Timing {
    timestamp_accepted_ms: number;
    timestamp_mitm_cert_ready_ms: number;
    timestamp_upstream_connect_start_ms: number;
    timestamp_upstream_connected_ms: number;
    timestamp_tls_handshake_start_ms: number;
    timestamp_tls_handshake_end_ms: number;
    dns_ms: number;
    tcp_ms: number;
    tls_ms: number;
    ttfb_ms: number;
    download_ms: number;
    total_ms: number;
}

export interface TlsConnectionInfo {
    version: string | null;
    cipher: string | null;
    alpn: string | null;
    peer_certificates?: string[];
}

export interface TlsHandshakeComplete {
    connection_id: string;
    session_connect_id: string;
    tls: TlsInfo;
    timestamp: number;
}

export interface TlsHandshakeFailed {
    session_id: string;
    error: string;
    timestamp: number;
}

export interface TlsInfo {
    sni: string | null;
    alpn: string | null;
    handshake_duration_ms: number;
    handshake_started_at_ms: number | null;
    handshake_completed_at_ms: number | null;
    handshake_without_mitm_duration_ms: number;
    client: TlsConnectionInfo | null;
    server: TlsConnectionInfo | null;
}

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
    /** Writes every stored session, newest first, to a file as JSON, HAR or PCAP; answers how many the file holds. */
    exportLogs: (path: string, format: ExportFormat): Promise<ExportLogsResult> =>
        transport.invoke<ExportLogsResult>("export_logs", { path, format }),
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
    /** Asks to quit: until the exit is confirmed, the windows are asked ("app-exit-requested"). */
    requestExit: (): Promise<null> =>
        transport.invoke<null>("request_exit", {}),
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
    /** Whether recorded sessions reach the store, with the reason while they do not; the event "recording-status" tells each change. */
    getRecordingStatus: (): Promise<RecordingStatus> =>
        transport.invoke<RecordingStatus>("get_recording_status", {}),
    /** The entries of the data file that could not be read; they stay in the file as they were while the readable ones are in force. */
    getConfigStoreWarnings: (): Promise<ConfigStoreWarning[]> =>
        transport.invoke<ConfigStoreWarning[]>("get_config_store_warnings", {}),
    };
}

export type Commands = ReturnType<typeof createCommands>;
