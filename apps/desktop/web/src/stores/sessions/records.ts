// The native records the session store reads: session events, stored session summaries and
// connections, with their snake-case keys. Fields the store does not read travel untouched.
import type { MatchedRule } from "../../helpers";

export interface TimingRecord {
  timestamp_accepted_ms?: number;
  timestamp_mitm_cert_ready_ms?: number;
  timestamp_upstream_connect_start_ms?: number;
  timestamp_upstream_connected_ms?: number;
  timestamp_tls_handshake_start_ms?: number;
  timestamp_tls_handshake_end_ms?: number;
  dns_ms?: number;
  tcp_ms?: number;
  tls_ms?: number;
  ttfb_ms?: number;
  download_ms?: number;
  total_ms?: number;
}

export interface StageTimingRecord {
  dns_ms?: number;
  tcp_ms?: number;
  tls_ms?: number;
  ttfb_ms?: number;
  download_ms?: number;
  total_ms?: number;
  started_at_ms?: number;
  completed_at_ms?: number;
  tcp_started_at_ms?: number;
  tcp_completed_at_ms?: number;
  tls_started_at_ms?: number;
  tls_completed_at_ms?: number;
  [key: string]: unknown;
}

export interface TlsRecord {
  sni?: string | null;
  alpn?: string | null;
  [key: string]: unknown;
}

export interface DnsRecord {
  domain: string;
  ip: string;
  duration_ms: number;
  source: string;
}

export interface ProcessInfoRecord {
  name?: string | null;
  command?: string | null;
  pid?: number | null;
  icon_path?: string | null;
  [key: string]: unknown;
}

export interface ResponseSslRecord {
  encrypted?: boolean;
  reason?: string | null;
  domain?: string | null;
  client_ip?: string | null;
  client_scope?: string | null;
}

export interface RequestRecord {
  method?: string;
  url?: string;
  headers?: Record<string, string>;
  http_version?: string | null;
  body?: unknown;
  body_size?: number | null;
  body_truncated?: boolean;
  body_storage?: string | null;
  body_type?: string | null;
  [key: string]: unknown;
}

export interface ResponseRecord {
  status_code?: number;
  status_message?: string | null;
  headers?: Record<string, string>;
  set_cookies?: string[];
  body?: unknown;
  body_size?: number | null;
  body_truncated?: boolean;
  body_storage?: string | null;
  body_type?: string | null;
  is_streaming?: boolean | null;
  response_cancelled?: boolean | null;
  ssl?: ResponseSslRecord | null;
  [key: string]: unknown;
}

/** One stored session as list_sessions returns it. */
export interface SessionSummaryRecord {
  id: string;
  connection_id: string;
  protocol: string;
  method: string;
  url: string;
  domain: string;
  status_code: number;
  error: boolean;
  error_msg?: string | null;
  created_at: number;
  timing?: TimingRecord;
  client_ip?: string | null;
  client_port?: string | null;
  process_id?: string | null;
  process_name?: string | null;
  process_icon_path?: string | null;
  server_ip?: string | null;
  dns_source?: string | null;
  matched_rules?: MatchedRule[];
  tls_info?: TlsRecord | null;
  request?: RequestRecord;
  response?: ResponseRecord;
  resource_type?: string | null;
  is_pinned: boolean;
  is_important: boolean;
  note?: string | null;
  colors?: string | null;
  [key: string]: unknown;
}

export interface SessionPage {
  sessions: SessionSummaryRecord[];
  total: number;
  page: number;
  page_size: number;
}

export type CloseReasonRecord = string | { Error: string } | null;

/** One stored client connection as list_connections returns it. */
export interface ConnectionRecord {
  id: string;
  client_addr: string;
  server_addr?: string | null;
  protocol: string;
  state: string;
  created_at: number;
  closed_at?: number | null;
  client_process_info?: ProcessInfoRecord | null;
  close_reason?: CloseReasonRecord;
  close_reason_message?: string | null;
  [key: string]: unknown;
}

/** A live event of the session-event channel: {type, data} with the data's keys in snake case. */
export interface SessionEventRecord {
  type: string;
  data: Record<string, unknown>;
}
