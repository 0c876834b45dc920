import { useRef } from "react";
import { DEFAULT_MIN_WIDTH, type ColumnConfig } from "../../stores/columnConfig";
import { useProxyStore } from "../../stores/proxyStore";
import { HeaderFilter } from "../sessionFilters/ColumnHeaderFilter";
import { TABLE_ROW_HEIGHT } from "./display";

function setColumnWidth(key: string, width: number, persist: boolean): void {
  useProxyStore
    .getState()
    .updateColumns((columns) => columns.map((c) => (c.key === key ? { ...c, width, flex: 0 } : c)), { persist });
}

/** A header cell with a handle on its right edge; the width is stored when the drag ends. */
export function HeaderCell({ column, width }: { column: ColumnConfig; width: number }) {
  const drag = useRef<{ startX: number; startWidth: number; width: number }>(undefined);

  const onPointerDown = (event: React.PointerEvent<HTMLSpanElement>) => {
    event.preventDefault();
    event.currentTarget.setPointerCapture(event.pointerId);
    drag.current = { startX: event.clientX, startWidth: width, width };
  };
  const onPointerMove = (event: React.PointerEvent<HTMLSpanElement>) => {
    const state = drag.current;
    if (!state) return;
    state.width = Math.max(state.startWidth + event.clientX - state.startX, column.minWidth ?? DEFAULT_MIN_WIDTH);
    setColumnWidth(column.key, state.width, false);
  };
  const onPointerUp = () => {
    const state = drag.current;
    drag.current = undefined;
    if (state) setColumnWidth(column.key, state.width, true);
  };

  return (
    <div
      role="columnheader"
      className="session-header-cell"
      data-testid={`column-header-${column.key}`}
      style={{ width, minWidth: Math.min(width, column.minWidth ?? DEFAULT_MIN_WIDTH), height: TABLE_ROW_HEIGHT }}
    >
      <span className="session-header-label">{column.label}</span>
      <HeaderFilter columnKey={column.key} />
      <span
        className="column-resize-handle"
        onPointerDown={onPointerDown}
        onPointerMove={onPointerMove}
        onPointerUp={onPointerUp}
        onPointerCancel={onPointerUp}
      />
    </div>
  );
}
