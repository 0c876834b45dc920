// The main window under its toolbar: traffic sidebar, session table and detail panel in resizable
// panes. Which panes show and where the detail sits come from the layout store; the sizes are
// kept in local storage per arrangement.
import { Panel, PanelGroup } from "react-resizable-panels";
import "./mainWindow.css";
import { RequestTable } from "../sessions/RequestTable";
import { useVisibleSessions } from "../sessions/visibleSessions";
import { RequestTableFilter } from "../sessionFilters/RequestTableFilter";
import { RequestTableStatusBar } from "../sessionFilters/RequestTableStatusBar";
import { DetailPanel } from "../sessionDetail/DetailPanel";
import { ResizeHandle } from "../sessionDetail/ResizeHandle";
import { useLayoutStore } from "./layoutStore";
import { TrafficFiltersSidebar } from "./TrafficFiltersSidebar";

export const PANE_SIZES = {
  leftSidebar: { defaultSize: 18, minSize: 16, maxSize: 24 },
  centre: { minSize: 30 },
  tableBelow: { defaultSize: 65, minSize: 30 },
  detailBelow: { defaultSize: 35, minSize: 20 },
  tableRight: { defaultSize: 70, minSize: 30 },
  detailRight: { defaultSize: 30, minSize: 20 },
  rightSidebar: { defaultSize: 18, minSize: 12, maxSize: 24 },
} as const;

export function Sidebar({ className }: { className?: string }) {
  return (
    <div className={`sidebar-column ${className ?? ""}`}>
      <TrafficFiltersSidebar />
    </div>
  );
}

function SessionsPane() {
  const visible = useVisibleSessions();
  return (
    <div className="sessions-pane app-card">
      <RequestTableFilter />
      <RequestTable />
      <RequestTableStatusBar shown={visible.length} />
    </div>
  );
}

export function MainLayout() {
  const left = useLayoutStore((s) => s.leftSidebarVisible);
  const right = useLayoutStore((s) => s.rightSidebarVisible);
  const placement = useLayoutStore((s) => s.detailPlacement);
  const table = placement === "right" ? PANE_SIZES.tableRight : PANE_SIZES.tableBelow;
  const detail = placement === "right" ? PANE_SIZES.detailRight : PANE_SIZES.detailBelow;
  const centreDirection = placement === "right" ? "horizontal" : "vertical";

  return (
    <PanelGroup direction="horizontal" className="main-layout" autoSaveId="kestrow:panes" data-testid="main-layout" data-placement={placement}>
      {left && (
        <>
          <Panel id="left-sidebar" order={1} {...PANE_SIZES.leftSidebar}>
            <Sidebar />
          </Panel>
          <ResizeHandle direction="horizontal" />
        </>
      )}
      <Panel id="centre" order={2} {...PANE_SIZES.centre}>
        <PanelGroup key={placement} direction={centreDirection} autoSaveId={`kestrow:panes:${placement}`} data-testid="centre-panes">
          <Panel id="table" order={1} {...table}>
            <SessionsPane />
          </Panel>
          <ResizeHandle direction={centreDirection === "horizontal" ? "horizontal" : "vertical"} testId="detail-resize-handle" />
          <Panel id="detail" order={2} {...detail} data-testid="detail-pane">
            <div className="app-card detail-card">
              <DetailPanel placement={placement} />
            </div>
          </Panel>
        </PanelGroup>
      </Panel>
      {right && (
        <>
          <ResizeHandle direction="horizontal" />
          <Panel id="right-sidebar" order={3} {...PANE_SIZES.rightSidebar}>
            <Sidebar />
          </Panel>
        </>
      )}
    </PanelGroup>
  );
}
