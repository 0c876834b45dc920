// The selected session in two panes, request and response, below or beside the table.
import { LayoutIcon } from "@radix-ui/react-icons";
import { IconButton, Tooltip } from "@radix-ui/themes";
import { useMemo } from "react";
import { Panel, PanelGroup } from "react-resizable-panels";
import { buildBreakpointSessionMap, useBreakpointStore } from "../../stores/breakpointStore";
import { selectSelectedSession, useSessionStore } from "../../stores/sessionStore";
import type { SessionItem } from "../../stores/sessions/items";
import { useLayoutStore, type DetailPlacement } from "../mainWindow/layoutStore";
import { withBreakpointSnapshot } from "./breakpointSnapshot";
import { RequestDetailPanel } from "./RequestDetailPanel";
import { ResizeHandle } from "./ResizeHandle";
import { ResponseDetailPanel } from "./ResponseDetailPanel";
import { SessionOverview } from "./SessionOverview";
import "./sessionDetail.css";

export function DetailPanelView({
  selectedRequest,
  emptyMessage = "选择一个请求以查看详情",
  splitDirection = "horizontal",
}: {
  selectedRequest: SessionItem | undefined;
  emptyMessage?: string;
  splitDirection?: "horizontal" | "vertical";
}) {
  const placement = useLayoutStore((s) => s.detailPlacement);
  const togglePlacement = useLayoutStore((s) => s.toggleDetailPlacement);
  const pending = useBreakpointStore((s) => s.pending);
  const hitsBySession = useMemo(() => buildBreakpointSessionMap(pending), [pending]);
  if (!selectedRequest) {
    return (
      <div className="detail-panel detail-empty" data-testid="detail-panel">
        {emptyMessage}
      </div>
    );
  }
  const direction = splitDirection === "vertical" ? "vertical" : "horizontal";
  const hit = hitsBySession.get(selectedRequest.id.trim());
  const shown = withBreakpointSnapshot(selectedRequest, hit);
  return (
    <div className="detail-panel" data-testid="detail-panel" data-session-id={selectedRequest.id}>
      <div className="detail-panel-top">
        <SessionOverview item={selectedRequest} />
        <Tooltip content={placement === "right" ? "详情面板移至底部" : "详情面板移至右侧"}>
          <IconButton size="1" variant="ghost" color="gray" onClick={togglePlacement} data-testid="detail-placement-toggle" aria-label="切换详情面板位置">
            <LayoutIcon />
          </IconButton>
        </Tooltip>
      </div>
      <PanelGroup direction={direction} className="detail-split" autoSaveId={`kestrow:detail-split:${direction}`}>
        <Panel id="request" order={1} defaultSize={50} minSize={30}>
          <RequestDetailPanel item={shown} breakpointHit={hit?.stage === "request" ? hit : undefined} />
        </Panel>
        <ResizeHandle direction={direction} />
        <Panel id="response" order={2} defaultSize={50} minSize={30}>
          <ResponseDetailPanel item={shown} breakpointHit={hit?.stage === "response" ? hit : undefined} />
        </Panel>
      </PanelGroup>
    </div>
  );
}

export function DetailPanel({ placement = "bottom" }: { placement?: DetailPlacement }) {
  const item = useSessionStore(selectSelectedSession);
  return <DetailPanelView selectedRequest={item} splitDirection={placement === "right" ? "vertical" : "horizontal"} />;
}
