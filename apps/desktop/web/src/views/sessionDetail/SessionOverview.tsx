// The line above the detail panes: the client process, the matched rules and a breakpoint outcome.
import { Badge } from "@radix-ui/themes";
import { normalizeMatchedRules } from "../../helpers";
import type { SessionItem } from "../../stores/sessions/items";
import { formatMatchedRuleAction } from "../sessions/TableCell";
import { parseBreakpointAbortInfo } from "../sessions/display";

export function SessionOverview({ item }: { item: SessionItem }) {
  const info = item.connection?.clientProcessInfo;
  const name = item.processName || info?.name || "";
  const pid = item.processId ?? info?.pid ?? undefined;
  const command = info?.command ?? "";
  const rules = normalizeMatchedRules(item.matched_rules);
  const abort = parseBreakpointAbortInfo(item.errmsg);
  return (
    <div className="session-overview" data-testid="session-overview">
      <span data-testid="overview-process" title={command || undefined}>
        {name ? `${name}${pid ? ` (${pid})` : ""}` : "未知进程"}
        {item.clientIp ? ` · ${item.clientIp}${item.clientPort ? `:${item.clientPort}` : ""}` : ""}
      </span>
      {rules.map((rule) => (
        <Badge key={rule.rule_id} size="1" color="orange" data-testid="overview-rule">
          {`${rule.rule_name ?? rule.rule_id} · ${formatMatchedRuleAction(rule.action_type)}`}
        </Badge>
      ))}
      {abort.isBreakpointAbort && (
        <Badge size="1" color="red" data-testid="overview-breakpoint">
          {abort.stage === "request" ? "断点：请求阶段已中止" : "断点：响应阶段已中止"}
        </Badge>
      )}
    </div>
  );
}
