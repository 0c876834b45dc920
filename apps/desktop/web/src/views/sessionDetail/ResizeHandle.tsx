import { PanelResizeHandle } from "react-resizable-panels";

/** The grip between two resizable panes: "horizontal" separates columns, "vertical" rows. */
export function ResizeHandle({ direction, testId }: { direction: "horizontal" | "vertical"; testId?: string }) {
  return <PanelResizeHandle className={`resize-handle resize-handle-${direction}`} data-testid={testId} />;
}
