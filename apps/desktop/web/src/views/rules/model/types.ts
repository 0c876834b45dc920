// The interface's own rule model: close to the native rule JSON, shaped for editing. Fields the
// interface does not edit ride along untouched (the index signatures), so a rule read and written
// back stays the same rule.
import type { ModifyOperation } from "./modifyOperations";

export type StringMatcherType = "exact" | "wildcard" | "regex" | "exists" | "template";

export interface StringMatcher {
  type: StringMatcherType;
  value: string;
}

export type PortMatcher =
  | { type: "single"; value: number }
  | { type: "range"; value: [number, number] }
  | { type: "list"; value: number[] };

export type MethodMatcher = { type: "single"; value: string | string[] } | { type: "list"; value: string | string[] };

export type OriginProtocol = "http" | "https" | "all";

/** What a request must show for the rule to apply; null and absent both mean "no condition". */
export interface RuleMatchConfig {
  domain?: StringMatcher | null;
  domains?: StringMatcher[] | null;
  originProtocol?: OriginProtocol | null;
  port?: PortMatcher | null;
  path?: StringMatcher | null;
  query?: Record<string, StringMatcher> | null;
  method?: MethodMatcher | null;
  headers?: Record<string, StringMatcher> | null;
}

export interface SpeedLimit {
  max: number;
  burst?: number | null;
}

export type DelayMs = number | { min: number; max: number };

interface ActionBase {
  id?: string | null;
  enabled?: boolean | null;
  [extra: string]: unknown;
}

export interface MapRemoteAction extends ActionBase {
  type: "map_remote";
  target?: string | null;
  followRedirects?: boolean | null;
  timeoutMs?: number | null;
  protocol?: string | null;
}

export interface ForwardAction extends ActionBase {
  type: "forward";
  subType: string;
  filePath?: string | null;
  content?: string | null;
  mimeType?: string | null;
  headers?: Record<string, string> | null;
  statusCode?: number | null;
  missingStatusCode?: number | null;
}

export interface ModifyRequestAction extends ActionBase {
  type: "modify_request";
  operations: ModifyOperation[];
}

export interface ModifyResponseAction extends ActionBase {
  type: "modify_response";
  operations: ModifyOperation[];
}

export interface RejectAction extends ActionBase {
  type: "reject";
  mode?: "response" | "network_error";
  status: number;
  reason?: string | null;
}

export interface RateLimitAction extends ActionBase {
  type: "rate_limit";
  mode?: "throttle" | "offline";
  requestSpeed?: SpeedLimit | null;
  responseSpeed?: SpeedLimit | null;
}

export interface DelayRequestAction extends ActionBase {
  type: "delay_request";
  delayMs: DelayMs;
}

export interface DelayResponseAction extends ActionBase {
  type: "delay_response";
  delayMs: DelayMs;
}

export interface UpstreamProxyAction extends ActionBase {
  type: "select_upstream_proxy";
  proxyType: "Http" | "Https" | "Socks5";
  host: string;
  port: number;
  auth?: { username: string; password?: string } | null;
  tlsInsecure?: boolean | null;
}

export interface DnsResolveAction extends ActionBase {
  type: "dns_resolve";
  mode: "default" | "custom";
  ip?: string | null;
}

export interface BreakpointAction extends ActionBase {
  type: "breakpoint";
  mode?: "request" | "response" | "both";
  timeoutSec?: number | null;
  condition?: { logic: string; conditions: unknown[] } | null;
}

export type RuleAction =
  | MapRemoteAction
  | ForwardAction
  | ModifyRequestAction
  | ModifyResponseAction
  | RejectAction
  | RateLimitAction
  | DelayRequestAction
  | DelayResponseAction
  | UpstreamProxyAction
  | DnsResolveAction
  | BreakpointAction;

export type RuleActionType = RuleAction["type"];

export const RULE_ACTION_TYPES: readonly RuleActionType[] = [
  "map_remote",
  "forward",
  "modify_request",
  "modify_response",
  "reject",
  "rate_limit",
  "delay_request",
  "delay_response",
  "select_upstream_proxy",
  "dns_resolve",
  "breakpoint",
];

export interface ForwardRule {
  id: string;
  description: string;
  enabled: boolean;
  builtin?: boolean;
  stopAfterMatched?: boolean;
  match: RuleMatchConfig;
  responseFilter?: unknown;
  actions: RuleAction[];
  [extra: string]: unknown;
}

/** A native rule as the rule commands exchange it (`ForwardRuleConfig`). */
export type NativeRule = Record<string, unknown> & { id: string; match?: Record<string, unknown>; actions?: NativeAction[] };
export type NativeAction = Record<string, unknown> & { type: string };

export interface DnsConfigs {
  defaultEnvironment: string;
  environments: Record<string, { hosts?: Record<string, unknown>; [extra: string]: unknown }>;
  globalHosts: Record<string, unknown>;
  [extra: string]: unknown;
}

export interface RateLimitStoreConfig {
  requestSpeed?: SpeedLimit | null;
  responseSpeed?: SpeedLimit | null;
  [extra: string]: unknown;
}

export interface RuleEngineSettings {
  enableLogging: boolean;
}

/** The document the rules store exports and imports (interface form of the rules). */
export interface RulesConfigExport {
  version: string;
  dnsConfigs: DnsConfigs;
  rateLimits: RateLimitStoreConfig;
  settings: RuleEngineSettings;
  rules: ForwardRule[];
}
