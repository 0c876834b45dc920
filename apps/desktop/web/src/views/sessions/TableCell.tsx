import { Badge, Button, Flex, HoverCard, Popover, Spinner, Text, Tooltip } from "@radix-ui/themes";
import { InfoCircledIcon, LockClosedIcon } from "@radix-ui/react-icons";
import type { ReactNode } from "react";
import { normalizeMatchedRules, parseHostPort } from "../../helpers";
import type { BreakpointPendingView } from "../../stores/breakpointStore";
import type { SessionItem } from "../../stores/sessionStore";
import { openBreakpointWindowForSession } from "../breakpoints/useBreakpointEvents";
import { ColorCell } from "./ColorCell";
import { NotesCell } from "./NotesCell";
import { ProcessAppIcon } from "./ProcessAppGlyph";
import {
  displaySize,
  formatDate,
  formatDuration,
  getMethodColor,
  getStatusColor,
  isConnectRow,
  isPendingSession,
  isTargetAddrDnsHighlighted,
  parseBreakpointAbortInfo,
} from "./display";

const dash = "-";

/** A one-element spinner: under live load most rows in view are in flight, each showing one. */
function RowSpinner() {
  return <span className="row-spinner" data-testid="row-spinner" />;
}

/**
 * The status badge drawn in every finished row: one plain element in the theme's soft badge colours
 * (the theme's own badge costs several times as much to style, and live traffic draws many).
 */
function statusBadge(status: number) {
  const colour = getStatusColor(status);
  return (
    <span className="status-code-badge" style={{ color: `var(--${colour}-a11)`, background: `var(--${colour}-a3)` }}>
      {status}
    </span>
  );
}

/** A held row's status: an amber spinner, and a card that opens the breakpoint window at the hit. */
function breakpointStatus(session: SessionItem, view: BreakpointPendingView) {
  return (
    <Flex align="center" gap="1" data-no-select="true">
      <span className="row-spinner breakpoint" data-testid="row-breakpoint-spinner" />
      <HoverCard.Root openDelay={120} closeDelay={80}>
        <HoverCard.Trigger>
          <button type="button" className="row-breakpoint-info" aria-label="查看断点等待详情">
            <InfoCircledIcon />
          </button>
        </HoverCard.Trigger>
        <HoverCard.Content size="1" data-testid="row-breakpoint-card">
          <Button size="1" variant="soft" color="amber" onClick={() => openBreakpointWindowForSession(session.id)} data-testid="row-breakpoint-open">
            <Spinner size="1" />
            {view.stageLabel} {view.remainingSec}s
          </Button>
        </HoverCard.Content>
      </HoverCard.Root>
    </Flex>
  );
}

function statusCell(session: SessionItem, breakpoint?: BreakpointPendingView) {
  if (breakpoint) return breakpointStatus(session, breakpoint);
  const status = session.status ?? 0;
  const badge = statusBadge(status);
  const abort = parseBreakpointAbortInfo(session.errmsg);
  if (abort.isBreakpointAbort && status > 0) {
    return <Tooltip content={abort.message || "断点手动中止"}>{badge}</Tooltip>;
  }
  if (session.response?.responseCancelled) return <Tooltip content={session.errmsg ?? ""}>{badge}</Tooltip>;
  if (session.isError || session.errmsg) {
    return (
      <Tooltip content={session.errmsg || "请求异常"}>
        <Badge color="gray">异常</Badge>
      </Tooltip>
    );
  }
  if (session.response?.isStreaming || isPendingSession(session)) return <RowSpinner />;
  return status > 0 ? badge : <Text color="gray">{dash}</Text>;
}

const ACTION_LABELS: Record<string, string> = {
  forward: "转发",
  reject: "拒绝",
  modify_request: "修改请求",
  modify_response: "修改响应",
  rate_limit: "限速",
  delay: "延迟",
  dns_resolve: "DNS",
  quick_retry_breakpoint: "快速断点",
};

export const formatMatchedRuleAction = (type: string | null | undefined) => (type ? (ACTION_LABELS[type] ?? type) : "未知");

function rulesCell(session: SessionItem) {
  const rules = normalizeMatchedRules(session.matched_rules);
  if (!rules.length) return <Text color="gray">{dash}</Text>;
  return (
    <Popover.Root>
      <Popover.Trigger>
        <Badge color="orange" asChild data-no-select="true">
          <button type="button">{rules.length}</button>
        </Badge>
      </Popover.Trigger>
      {/* The content is drawn outside the row, but its clicks still bubble to the row through React. */}
      <Popover.Content width="320px" maxHeight="320px" onClick={(event) => event.stopPropagation()}>
        <Text weight="bold" size="2">
          命中规则
        </Text>
        {rules.map((rule) => (
          <Flex key={rule.rule_id} direction="column" gap="1" mt="2">
            <Flex gap="2" align="center">
              <Button
                size="1"
                variant="ghost"
                onClick={() => window.dispatchEvent(new CustomEvent("open-rules-config", { detail: { section: "rules", ruleId: rule.rule_id } }))}
              >
                {rule.rule_name?.trim() || rule.rule_id}
              </Button>
              <Badge>{formatMatchedRuleAction(rule.action_type)}</Badge>
            </Flex>
            <Text size="1" color="gray">
              条件: {rule.matched_conditions.length ? rule.matched_conditions.map(String).join(", ") : "未记录"}
            </Text>
          </Flex>
        ))}
      </Popover.Content>
    </Popover.Root>
  );
}

function urlText(session: SessionItem): string {
  if ((session.protocol ?? "").toUpperCase() === "CONNECT") {
    const tlsInfo = session.tls_info as { sni?: string | null } | null | undefined;
    const sni = tlsInfo?.sni || session.tls?.sni || session.domain;
    return sni ? `https://${sni}` : session.domain || "/";
  }
  return session.url || session.request?.url || "/";
}

function targetAddr(session: SessionItem) {
  if (session.downstreamProxyAddr) {
    return (
      <Tooltip content="已通过外部代理转发，无法获取目标服务器 IP">
        <Text>{session.downstreamProxyAddr}</Text>
      </Tooltip>
    );
  }
  const host = session.serverAddr ? parseHostPort(session.serverAddr).host : "";
  const value = host || (typeof session.server_ip === "string" ? session.server_ip : "") || dash;
  if (!isTargetAddrDnsHighlighted(session)) return value;
  return (
    <Tooltip content="已应用 DNS 解析覆盖">
      <Text color="plum" weight="medium">
        {value}
      </Text>
    </Tooltip>
  );
}

function sizeCell(session: SessionItem) {
  const response = session.response;
  if (response?.ssl?.encrypted) return <LockClosedIcon aria-label="未解密" />;
  const length = Number(response?.headers?.["content-length"]);
  return displaySize(response?.bodySize ?? (Number.isFinite(length) ? length : 0));
}

function domainText(session: SessionItem): string {
  const text = session.domain || session.url || "";
  if (text.startsWith("http")) {
    try {
      return new URL(text).host;
    } catch {
      return text;
    }
  }
  return text || dash;
}

/**
 * What one cell of a session row shows, by its column key. Plain calls, not components: under live
 * traffic every row drawn is a new one, and a component per cell only added work to each.
 */
export function cellContent(columnKey: string, session: SessionItem, breakpoint?: BreakpointPendingView): ReactNode {
  switch (columnKey) {
    case "status":
      return statusCell(session, breakpoint);
    case "rules":
      return rulesCell(session);
    case "method": {
      const method = isConnectRow(session) ? "CONNECT" : session.method || dash;
      const small = ["CONNECT", "PROPFIND", "OPTIONS"].includes(method.toUpperCase());
      // The theme's coloured text as its component draws it, without the component's work.
      return (
        <span data-accent-color={getMethodColor(method)} className="rt-Text" style={small ? { fontSize: 11 } : undefined}>
          {method}
        </span>
      );
    }
    case "url":
      return urlText(session);
    case "domain":
      return domainText(session);
    case "path":
      return session.path || "/";
    case "protocol": {
      const protocol = (session.protocol ?? "").toUpperCase();
      return protocol ? <Text color={protocol === "HTTPS" ? "green" : undefined}>{protocol}</Text> : dash;
    }
    case "process":
      return <ProcessAppIcon processIconPath={session.processIconPath} processName={session.processName} />;
    case "clientIp":
      return session.clientIp || session.connection?.clientIp || dash;
    case "targetAddr":
      return targetAddr(session);
    case "type":
      return session.resourceType || dash;
    case "size":
      return sizeCell(session);
    case "duration":
      if (session.response?.isStreaming) return <span className="pulse">加载中...</span>;
      return session.durationMs ? formatDuration(session.durationMs) : dash;
    case "time":
      return formatDate(session.time);
    case "colors":
      return <ColorCell session={session} />;
    case "notes":
      return <NotesCell session={session} />;
    default:
      return dash;
  }
}

/** The text a cell offers on hover, for the columns whose text may be cut short. */
export function cellTitle(columnKey: string, session: SessionItem): string | undefined {
  if (columnKey === "url") return session.url || "/";
  if (columnKey === "process") return session.processName || "unknown";
  return undefined;
}
