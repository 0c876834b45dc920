import { memo, type CSSProperties } from "react";
import type { BreakpointPendingView } from "../../stores/breakpointStore";
import type { ColumnConfig } from "../../stores/columnConfig";
import type { SessionItem } from "../../stores/sessionStore";
import { TABLE_ROW_HEIGHT, isGlobalDnsResolvedByConfig, isPendingSession } from "./display";
import { cellContent, cellTitle } from "./TableCell";
import { useWaitedLong } from "./useWaitedLong";

export interface SessionRowProps {
  session: SessionItem;
  index: number;
  top: number;
  columns: readonly ColumnConfig[];
  widths: Map<string, number>;
  selected: boolean;
  /** The breakpoint hit this session waits at, as of the table's breakpoint clock. */
  breakpoint?: BreakpointPendingView;
  onSelect(id: string): void;
}

function rowClass(session: SessionItem, selected: boolean, waitedLong: boolean, held: boolean): string {
  const classes = ["session-row"];
  if (session.unread) classes.push("unread");
  if (selected) classes.push("selected");
  else if (session.response?.isStreaming) classes.push("streaming");
  else if (isGlobalDnsResolvedByConfig(session)) classes.push("dns-global");
  else if (session.matched_rules?.length) classes.push("rule-matched");
  if (held) classes.push("breakpoint-waiting");
  else if (isPendingSession(session)) classes.push("pending");
  if (waitedLong) classes.push("waited");
  return classes.join(" ");
}

/** Where the status cell sits in the row, for the pulse of a pending row that leaves it out. */
function statusCellSpan(columns: readonly ColumnConfig[], widths: Map<string, number>): CSSProperties {
  let start = 0;
  for (const column of columns) {
    const width = widths.get(column.key) ?? 120;
    if (column.key === "status") return { "--status-start": `${start}px`, "--status-end": `${start + width}px` } as CSSProperties;
    start += width;
  }
  return { "--status-start": `${start}px`, "--status-end": `${start}px` } as CSSProperties;
}

/** One session row; re-renders only when its session, place, columns or selection change. */
export const SessionRow = memo(function SessionRow({ session, index, top, columns, widths, selected, breakpoint, onSelect }: SessionRowProps) {
  const pending = !breakpoint && isPendingSession(session);
  const waitedLong = useWaitedLong(pending || !!session.response?.isStreaming);
  const colour = session.colors?.trim();
  const style: CSSProperties = {
    transform: `translateY(${top}px)`,
    height: TABLE_ROW_HEIGHT,
    ...(colour ? { background: colour } : {}),
    ...(pending ? statusCellSpan(columns, widths) : {}),
  };
  return (
    <div
      role="row"
      className={rowClass(session, selected, waitedLong, !!breakpoint)}
      style={style}
      data-testid="session-row"
      data-session-id={session.id}
      data-index={index}
      data-unread={session.unread ? "true" : "false"}
      aria-selected={selected}
      onClick={(event) => {
        if ((event.target as HTMLElement).closest("[data-no-select]")) return;
        if (!selected) onSelect(session.id);
      }}
    >
      {columns.map((column) => {
        const width = widths.get(column.key) ?? 120;
        return (
          <div
            key={column.key}
            role="cell"
            className={`session-cell cell-${column.key}`}
            data-column={column.key}
            style={{ width }}
            title={cellTitle(column.key, session)}
          >
            {cellContent(column.key, session, breakpoint)}
          </div>
        );
      })}
      {breakpoint && (
        <div className="row-breakpoint-track" data-testid="row-breakpoint-bar">
          <div className="row-breakpoint-fill" style={{ width: `${(breakpoint.progress * 100).toFixed(1)}%` }} />
        </div>
      )}
    </div>
  );
});
