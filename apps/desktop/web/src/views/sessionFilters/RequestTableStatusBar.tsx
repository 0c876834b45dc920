// The bar below the session table: how many sessions are shown, the selected session's URL in
// parts, its DNS, rule and downstream-proxy badges and a button that scrolls the table to it.
import { CopyIcon, TargetIcon } from "@radix-ui/react-icons";
import { Badge, IconButton, Tooltip } from "@radix-ui/themes";
import { useEffect, useMemo } from "react";
import { toast } from "sonner";
import { selectSelectedSession, useSessionStore, type SessionItem } from "../../stores/sessionStore";
import { openRulesConfig } from "../rules/components/RulesDialog";
import { RULE_EDITOR_FOCUS_EVENT, type RuleEditorFocusDetail } from "../rules/model/metrics";
import { useRulesStore } from "../rules/rulesStore";
import { isGlobalDnsResolvedByConfig } from "../sessions/display";
import { downstreamProxyIpPort } from "./filterSessions";
import { buildSessionRuleMetrics, type SessionRuleMetric } from "./sessionRuleMetrics";
import { parseDisplayUrlSegments } from "./urlSegments";

async function copyText(text: string, what: string) {
  if (!text) return;
  try {
    await navigator.clipboard.writeText(text);
    toast.success(`已复制 ${what}`);
  } catch (error) {
    console.error("Copy failed:", error);
  }
}

/** The session's downstream proxy: its address, else its IP and port; "" without one. */
export const downstreamProxyOf = (item: SessionItem) => (item.downstreamProxyAddr ?? "").trim() || downstreamProxyIpPort(item);

function focusRule({ ruleId, metric }: SessionRuleMetric) {
  openRulesConfig({ section: "rules", ruleId });
  // The dialog mounts its editor first; the focus request follows two frames later.
  requestAnimationFrame(() =>
    requestAnimationFrame(() =>
      window.dispatchEvent(
        new CustomEvent<RuleEditorFocusDetail>(RULE_EDITOR_FOCUS_EVENT, { detail: { ruleId, targetId: metric.targetId } }),
      ),
    ),
  );
}

export function RuleMetricCard(props: { metric: SessionRuleMetric["metric"]; onClick(): void }) {
  return (
    <button type="button" className="rule-metric-card" data-tone={props.metric.tone} data-testid="status-rule-metric" onClick={props.onClick}>
      {props.metric.text}
    </button>
  );
}

function RuleMetrics({ item, maxMetrics }: { item: SessionItem; maxMetrics: number }) {
  const rules = useRulesStore((s) => s.rules);
  const hasMatches = (item.matched_rules?.length ?? 0) > 0;
  useEffect(() => {
    if (hasMatches && useRulesStore.getState().rules.length === 0) void useRulesStore.getState().loadRules();
  }, [item.id, hasMatches]);
  const metrics = useMemo(() => buildSessionRuleMetrics(item.matched_rules, rules), [item.matched_rules, rules]);
  const hidden = metrics.length - maxMetrics;
  return (
    <>
      {metrics.slice(0, maxMetrics).map((entry) => {
        const card = <RuleMetricCard metric={entry.metric} onClick={() => focusRule(entry)} />;
        return entry.tooltip ? (
          <Tooltip key={`${entry.ruleId}:${entry.metric.key}`} content={entry.tooltip}>
            {card}
          </Tooltip>
        ) : (
          <span key={`${entry.ruleId}:${entry.metric.key}`}>{card}</span>
        );
      })}
      {hidden > 0 && (
        <Tooltip content={`还有 ${hidden} 条匹配项`}>
          <span className="status-more" data-testid="status-rule-more">
            ...
          </span>
        </Tooltip>
      )}
    </>
  );
}

function SessionBadges({ item, maxMetrics }: { item: SessionItem; maxMetrics: number }) {
  const proxy = downstreamProxyOf(item);
  return (
    <span className="status-badges">
      {isGlobalDnsResolvedByConfig(item) && (
        <Badge size="1" color="green" className="status-badge" asChild>
          <button type="button" data-testid="status-dns-badge" onClick={() => openRulesConfig({ section: "dns" })}>
            已命中DNS配置
          </button>
        </Badge>
      )}
      <RuleMetrics item={item} maxMetrics={maxMetrics} />
      {proxy && (
        <Tooltip content="打开外部代理配置">
          <Badge size="1" color="violet" className="status-badge" asChild>
            <button type="button" data-testid="status-proxy-badge" onClick={() => openRulesConfig({ section: "downstream-proxy" })}>
              {`Downstream Proxy: ${proxy}`}
            </button>
          </Badge>
        </Tooltip>
      )}
    </span>
  );
}

export function RequestTableStatusBar({ shown, maxMetrics = 5 }: { shown: number; maxMetrics?: number }) {
  const loaded = useSessionStore((s) => s.sessions.length);
  const total = useSessionStore((s) => s.totalSessions);
  const selected = useSessionStore(selectSelectedSession);
  const url = selected?.url ?? selected?.request?.url ?? "";
  const segments = parseDisplayUrlSegments(url);

  return (
    <div className="request-table-status" data-testid="session-status-bar" data-shown={shown} data-selected={selected ? 1 : 0}>
      <span className="status-summary" data-testid="status-summary">
        {`显示 ${shown} / ${Math.max(loaded, total)} 条`}
        {selected ? " · 已选中 1 条" : ""}
      </span>
      <span className="status-url" data-testid="status-url">
        {segments ? (
          <>
            <span className={segments.protocol === "https" ? "url-protocol is-https" : "url-protocol"}>{segments.protocol}://</span>
            <button type="button" className="url-part" onClick={() => void copyText(segments.authority, "Host")}>
              {segments.authority}
            </button>
            <button type="button" className="url-part" onClick={() => void copyText(segments.path, "Path")}>
              {segments.path === "/" ? "" : segments.path}
            </button>
            {segments.query && (
              <button type="button" className="url-part url-query" onClick={() => void copyText(segments.query, "Query")}>
                {segments.query}
              </button>
            )}
          </>
        ) : (
          url
        )}
        {url && (
          <IconButton size="1" variant="ghost" color="gray" aria-label="复制 URL" onClick={() => void copyText(url, "URL")}>
            <CopyIcon />
          </IconButton>
        )}
      </span>
      {selected && <SessionBadges item={selected} maxMetrics={maxMetrics} />}
      {selected && (
        <Tooltip content="定位到选中的请求">
          <IconButton
            size="1"
            variant="ghost"
            color="gray"
            aria-label="定位到选中的请求"
            onClick={() => window.dispatchEvent(new Event("scroll-to-selected-session"))}
          >
            <TargetIcon />
          </IconButton>
        </Tooltip>
      )}
    </div>
  );
}
