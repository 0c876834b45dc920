// The timing view's stages of one exchange and how their durations are written.
import type { StageTiming, Timing } from "../../bindings/generated";

export type MetricKey = "dnsLookup" | "tcpConnection" | "tlsHandshake" | "waiting" | "download" | "ttfb";

export interface MetricConfig {
  key: MetricKey;
  label: string;
  color: string;
  group: "connection" | "transfer" | "summary";
  bar: boolean;
}

export const metricConfigs: MetricConfig[] = [
  { key: "dnsLookup", label: "DNS lookup", color: "#3B82F6", group: "connection", bar: true },
  { key: "tcpConnection", label: "Initial connection", color: "#F59E0B", group: "connection", bar: true },
  { key: "tlsHandshake", label: "TLS handshake", color: "#A855F7", group: "connection", bar: true },
  { key: "waiting", label: "Waiting (server response)", color: "#10B981", group: "connection", bar: true },
  { key: "download", label: "Content download", color: "#3B82F6", group: "transfer", bar: true },
  { key: "ttfb", label: "TTFB (request start → first byte)", color: "#047857", group: "summary", bar: false },
];

export type Performance = Record<MetricKey | "total", number>;

const ms = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function toPerformance(timing: Partial<Timing> | Partial<StageTiming>): Performance {
  const dnsLookup = ms(timing.dns_ms);
  const tcpConnection = ms(timing.tcp_ms);
  const tlsHandshake = ms(timing.tls_ms);
  const ttfb = ms(timing.ttfb_ms);
  const download = ms(timing.download_ms);
  const total = ms(timing.total_ms);
  const connect = dnsLookup + tcpConnection + tlsHandshake;
  // Kestrow's total is the connection, the wait and the download one after another; the wait is
  // what the total leaves after the others, so that the bars add up to the exchange's duration
  // (time the proxy spent before sending, such as making a certificate, counts as waiting).
  const waiting = total > 0 ? Math.max(0, total - connect - download) : Math.max(0, ttfb - connect);
  return { dnsLookup, tcpConnection, tlsHandshake, ttfb, download, total, waiting };
}

export interface TimingBar {
  config: MetricConfig;
  value: number;
  offsetPercent: number;
  widthPercent: number;
}

/** The bars of the waterfall: each starts where the rows above it end, as a share of their sum. */
export function timingBars(performance: Performance): TimingBar[] {
  const rows = metricConfigs.filter((config) => config.bar);
  const sum = rows.reduce((total, config) => total + performance[config.key], 0);
  let offset = 0;
  return rows.map((config) => {
    const value = performance[config.key];
    const bar = {
      config,
      value,
      offsetPercent: sum > 0 ? (offset / sum) * 100 : 0,
      widthPercent: sum > 0 ? (value / sum) * 100 : 0,
    };
    offset += value;
    return bar;
  });
}

export function formatDuration(valueMs: number): string {
  if (valueMs < 1) return `${(valueMs * 1000).toFixed(0)} μs`;
  if (valueMs < 1000) return `${valueMs.toFixed(2)} ms`;
  return `${(valueMs / 1000).toFixed(2)} s`;
}
