// Records of the native commands whose writers are not described on the native side yet, typed by
// hand. Every other record type is generated into ./generated.ts from the native writers' own
// descriptions.
export type Json = unknown;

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

export type ExportFormat = "Json" | "Har" | "Pcap";
export type ContentEncoding = "gzip" | "deflate" | "brotli" | "identity";

// Records no view reads yet: they travel untouched.
export type BatchBypassTestResult = Json;
export type BypassTestResult = Json;
export type DockerParams = Json;
export type ElectronAppParams = Json;
export type ElectronParams = Json;
export type ForwardRuleTestResult = Json;
export type JvmParams = Json;
export type KestrowDatStore = Json;
export type ManualConfigParams = Json;
export type MobileConfigParams = Json;
export type OnboardingCurlParams = Json;
export type PatternTypeInfo = Json;
export type TerminalParams = Json;
