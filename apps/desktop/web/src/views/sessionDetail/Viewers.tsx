// The detail panel's read-only views: headers, cookies, TLS details and the timing waterfall.
import { Badge } from "@radix-ui/themes";
import { useMemo } from "react";
import type { StageTiming, Timing, TlsConnectionInfo, TlsInfo } from "../../bindings/generated";
import { sortHeaderEntries, toHumpCase, type HeaderContext, type RequestCookie, type SetCookie } from "./headers";
import { formatDuration, timingBars, toPerformance } from "./timing";

export function NothingData({ text }: { text: string }) {
  return <div className="detail-nothing">{text}</div>;
}

export function HeaderViewer(props: { headers?: Record<string, string> | null; setCookies?: readonly string[] | null; context?: HeaderContext }) {
  const entries = useMemo(
    () => sortHeaderEntries({ headers: props.headers, setCookies: props.setCookies, context: props.context }),
    [props.headers, props.setCookies, props.context],
  );
  return (
    <div className="header-viewer" data-testid={`header-viewer-${props.context ?? "generic"}`}>
      {entries.map(([key, value], index) => (
        <div className="header-row" key={`${key}-${index}`}>
          <span className="header-key">{toHumpCase(key)}</span>
          <span className="header-value">{value}</span>
        </div>
      ))}
    </div>
  );
}

export function RequestCookieViewer({ cookies }: { cookies: RequestCookie[] }) {
  return (
    <table className="cookie-table" data-testid="cookie-viewer-request">
      <thead>
        <tr>
          <th style={{ width: "40%" }}>Name</th>
          <th>Value</th>
        </tr>
      </thead>
      <tbody>
        {cookies.map((cookie, index) => (
          <tr key={`${cookie.name}-${index}`}>
            <td>{cookie.name}</td>
            <td>{cookie.value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const dash = (text: string | undefined) => text || "-";

export function ResponseCookieViewer({ cookies }: { cookies: SetCookie[] }) {
  return (
    <table className="cookie-table" data-testid="cookie-viewer-response">
      <thead>
        <tr>
          <th style={{ width: "20%" }}>Name</th>
          <th style={{ width: "25%" }}>Value</th>
          <th style={{ width: "15%" }}>Domain</th>
          <th style={{ width: "10%" }}>Path</th>
          <th style={{ width: "15%" }}>Expires</th>
          <th style={{ width: "15%" }}>Flags</th>
        </tr>
      </thead>
      <tbody>
        {cookies.map((cookie, index) => {
          const flags = [cookie.secure && "Secure", cookie.httpOnly && "HttpOnly", cookie.sameSite && `SameSite=${cookie.sameSite}`].filter(
            Boolean,
          ) as string[];
          return (
            <tr key={`${cookie.name}-${index}`}>
              <td>{cookie.name}</td>
              <td>{cookie.value}</td>
              <td>{dash(cookie.domain)}</td>
              <td>{dash(cookie.path)}</td>
              <td>{cookie.maxAge ? `${cookie.maxAge}s` : dash(cookie.expires)}</td>
              <td>
                {flags.length
                  ? flags.map((flag) => (
                      <Badge key={flag} size="1" mr="1">
                        {flag}
                      </Badge>
                    ))
                  : "-"}
              </td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

const two = (n: number) => String(n).padStart(2, "0");
export function formatClock(epochMs: unknown): string {
  if (typeof epochMs !== "number" || !Number.isFinite(epochMs) || epochMs <= 0) return "-";
  const date = new Date(epochMs);
  return `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}.${String(date.getMilliseconds()).padStart(3, "0")}`;
}

const textOf = (value: unknown) => (typeof value === "string" && value ? value : typeof value === "number" ? String(value) : "-");
const msText = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? `${value} ms` : "-");

function TlsRow({ label, value }: { label: string; value: string }) {
  return (
    <div className="tls-row">
      <span className="tls-label">{label}</span>
      <span className="tls-value">{value}</span>
    </div>
  );
}

export function TlsInfoViewerV3({ tlsInfo }: { tlsInfo: TlsInfo }) {
  const sides: [string, TlsConnectionInfo | null | undefined][] = [
    ["Client", tlsInfo.client],
    ["Server", tlsInfo.server],
  ];
  return (
    <div className="tls-viewer" data-testid="tls-viewer">
      <TlsRow label="SNI" value={textOf(tlsInfo.sni)} />
      <TlsRow label="Negotiated ALPN" value={textOf(tlsInfo.alpn)} />
      <TlsRow label="Handshake Duration" value={msText(tlsInfo.handshake_duration_ms)} />
      <TlsRow label="MITM-Free Duration" value={msText(tlsInfo.handshake_without_mitm_duration_ms)} />
      <TlsRow label="Handshake Start" value={formatClock(tlsInfo.handshake_started_at_ms)} />
      <TlsRow label="Handshake End" value={formatClock(tlsInfo.handshake_completed_at_ms)} />
      {sides.map(([title, side]) =>
        side ? (
          <div className="tls-section" key={title} data-testid={`tls-${title.toLowerCase()}`}>
            <div className="tls-section-title">{title}</div>
            <TlsRow label="Version" value={textOf(side.version)} />
            <TlsRow label="Cipher" value={textOf(side.cipher)} />
            <TlsRow label="ALPN" value={textOf(side.alpn)} />
          </div>
        ) : null,
      )}
    </div>
  );
}

export function HTTPTimingViewer({ timing, method }: { timing: Partial<Timing> | Partial<StageTiming> | null | undefined; method?: string }) {
  if (!timing || (method ?? "").toUpperCase() === "CONNECT") return <NothingData text="暂无性能数据" />;
  const performance = toPerformance(timing);
  const bars = timingBars(performance);
  return (
    <div className="timing-viewer" data-testid="timing-viewer">
      <div className="timing-heading">
        <span>Response Timing</span>
        <span>DURATION</span>
      </div>
      {bars.map((bar) => (
        <div className="timing-row" key={bar.config.key} data-testid={`timing-${bar.config.key}`} data-ms={bar.value}>
          <span className="timing-label">{bar.config.label}</span>
          <span className="timing-track">
            <span
              className="timing-bar"
              title={`${bar.config.label}: ${formatDuration(bar.value)}`}
              style={{
                left: `${bar.offsetPercent}%`,
                width: bar.value === 0 ? 2 : `${bar.widthPercent}%`,
                opacity: bar.value === 0 ? 0.4 : 1,
                background: bar.config.color,
              }}
            />
          </span>
          <span className="timing-value">{formatDuration(bar.value)}</span>
        </div>
      ))}
      <div className="timing-row timing-total" data-testid="timing-total" data-ms={performance.total}>
        <span className="timing-label">Total</span>
        <span className="timing-track" />
        <span className="timing-value">{formatDuration(performance.total)}</span>
      </div>
    </div>
  );
}
