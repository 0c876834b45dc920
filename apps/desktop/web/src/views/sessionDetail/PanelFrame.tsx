// One side of the detail panel: its label, tab badges, content area and copy action.
import { Button } from "@radix-ui/themes";
import type { ReactNode } from "react";
import { toast } from "sonner";
import type { BreakpointHit } from "../../stores/breakpointStore";
import { BreakpointPendingBar, BreakpointPendingCenterText, openBreakpointWindowFor } from "./BreakpointPending";

export interface CopyRequest {
  text: string;
  success: string;
  empty: string;
}

async function copy(request: CopyRequest) {
  if (!request.text) return void toast.error(request.empty);
  if (!navigator.clipboard) return void toast.error("当前环境不支持复制");
  try {
    await navigator.clipboard.writeText(request.text);
    toast.success(request.success);
  } catch (error) {
    console.error("Copy failed:", error);
    toast.error("复制失败，请稍后重试");
  }
}

export function PanelFrame<T extends string>(props: {
  side: "request" | "response";
  tabs: readonly { key: T; label: string }[];
  active: T;
  onSelect(tab: T): void;
  showTabs: boolean;
  copyRequest?: CopyRequest;
  /** A tab's own action bar, in place of the plain copy action. */
  actions?: ReactNode;
  /** The breakpoint hit this side of the session waits at. */
  breakpointHit?: BreakpointHit;
  children: ReactNode;
}) {
  const hit = props.breakpointHit;
  return (
    <div className="detail-side" data-testid={`detail-${props.side}`} data-active-tab={props.active}>
      <div className="detail-side-header">
        <span className="detail-side-label">{props.side === "request" ? "Request" : "Response"}</span>
        {props.showTabs && (
          <div className="detail-tabs" role="tablist">
            {props.tabs.map((tab) => (
              <button
                key={tab.key}
                type="button"
                role="tab"
                aria-selected={props.active === tab.key}
                className={`detail-tab${props.active === tab.key ? " is-active" : ""}`}
                data-testid={`detail-${props.side}-tab-${tab.key}`}
                onClick={() => props.onSelect(tab.key)}
              >
                {tab.label}
              </button>
            ))}
          </div>
        )}
      </div>
      <BreakpointPendingBar hit={hit} />
      <div className="detail-content">
        {props.children}
        <BreakpointPendingCenterText hit={hit} onClick={() => hit && openBreakpointWindowFor((hit.session_id ?? "").trim())} />
      </div>
      {props.actions}
      {!props.actions && props.copyRequest && (
        <div className="detail-actions">
          <Button size="1" variant="ghost" disabled={!props.copyRequest.text} onClick={() => void copy(props.copyRequest!)}>
            复制
          </Button>
        </div>
      )}
    </div>
  );
}
