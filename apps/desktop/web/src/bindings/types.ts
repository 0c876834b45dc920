// Records the native commands exchange. Only the fields the interface reads are typed; the
// rest travel through untouched.
export type Json = unknown;

export interface DownstreamConfig {
  enabled?: boolean;
  proxy_type?: string;
  host?: string;
  port?: number;
  auth?: Json;
  force_downstream_dns?: boolean;
  [key: string]: Json;
}

export interface ProxyConfig {
  host?: string;
  port?: number;
  enabled?: boolean;
  enable_mitm?: boolean;
  request_body_threshold_bytes?: number;
  response_body_threshold_bytes?: number;
  capture_full_body_enabled?: boolean;
  downstream_proxy?: DownstreamConfig | null;
  [key: string]: Json;
}

export interface SystemProxyStatus {
  enabled: boolean;
  is_self_proxy: boolean;
  host?: string;
  port?: number;
}

export interface CertificateStatus {
  installed: boolean;
  trusted: boolean;
  fingerprint: string;
  platform: string;
}

export interface StatItem {
  value: string;
  label: string;
  count: number;
}

export interface SessionFilter {
  page?: number;
  page_size?: number;
  sort_by?: string;
  sort_order?: string;
  is_pinned?: boolean | null;
  is_important?: boolean | null;
  [key: string]: Json;
}

export interface SessionListResponse {
  sessions: Json[];
  total: number;
  page: number;
  page_size: number;
}

export interface SessionUpdate {
  is_pinned?: boolean | null;
  is_important?: boolean | null;
  note?: string | null;
  colors?: string | null;
}

export interface NetworkInterface {
  name: string;
  ip: string;
  ip_type: "IPv4" | "IPv6";
  is_loopback: boolean;
  is_link_local: boolean;
}

export interface NetworkInfo {
  hostname: string;
  lan_ipv4: string | null;
  lan_ipv6: string | null;
  interfaces: NetworkInterface[];
}

export interface LaunchResult {
  success: boolean;
  message: string;
  error: string | null;
  copyable: string | null;
  code: string | null;
  metadata: Record<string, Json> | null;
}

export interface SendRequestParams {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | null;
  proxy: string | null;
}

export interface SendRequestResponse {
  status: number;
  status_text: string;
  headers: Record<string, string>;
  body: string;
  body_base64?: string;
  is_binary: boolean;
  time: number;
  size: number;
}

export interface BrowserAvailability {
  chrome: boolean;
  edge: boolean;
  preferred: "chrome" | "edge" | null;
}

export interface OnboardingCurlResult {
  success: boolean;
  exit_code: number | null;
  stdout: string;
  stderr: string;
  error: string | null;
}

export type BodyType = "Request" | "Response";
export type ExportFormat = "Json" | "Har" | "Pcap";
export type ContentEncoding = "gzip" | "deflate" | "brotli" | "identity";

export interface BreakpointEvent {
  type: string;
  data: Json;
}

export type KeychainLevel = "user" | "system";

export interface SessionEvent {
  type: string;
  data: Json;
}

// Records of the command contract whose shape no view reads yet: they travel untouched.
export type AutomaticSetupParams = Json;
export type BatchBypassTestResult = Json;
export type BreakpointDecisionRequest = Json;
export type BreakpointHitEvent = Json;
export type BreakpointRuntimeConfig = Json;
export type BypassMode = Json;
export type BypassRuleGroup = Json;
export type BypassRuleStore = Json;
export type BypassTestResult = Json;
export type ChromeParams = Json;
export type Connection = Json;
export type ConnectionFilter = Json;
export type ConnectionListResponse = Json;
export type ConnectionStats = Json;
export type DnsConfigs = Json;
export type DnsResolverConfig = Json;
export type DockerParams = Json;
export type DownstreamRuleStore = Json;
export type ElectronAppParams = Json;
export type ElectronParams = Json;
export type ForwardRuleConfig = Json;
export type ForwardRuleTestResult = Json;
export type JvmParams = Json;
export type KestrowDatStore = Json;
export type ManualConfigParams = Json;
export type MetricsSnapshot = Json;
export type MobileConfigParams = Json;
export type OnboardingCurlParams = Json;
export type PatternTypeInfo = Json;
export type RateLimitStoreConfig = Json;
export type RuleEngineSettings = Json;
export type SessionDetailResponse = Json;
export type TerminalParams = Json;
