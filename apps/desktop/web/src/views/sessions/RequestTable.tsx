import { Box, Flex, Spinner, Text } from "@radix-ui/themes";
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { computeColumnWidths, type ColumnConfig } from "../../stores/columnConfig";
import { useProxyStore } from "../../stores/proxyStore";
import {
  MAX_SESSIONS_IN_MEMORY,
  PAGE_SIZE,
  hasActiveFilters,
  selectCanLoadMore,
  useSessionStore,
} from "../../stores/sessionStore";
import { StoredColumnConfigList } from "./ColumnConfigList";
import { TABLE_HEADER_HEIGHT, TABLE_ROW_HEIGHT } from "./display";
import { EmptyState } from "./EmptyState";
import { HeaderCell } from "./HeaderCell";
import { SessionRow } from "./SessionRow";
import { useVisibleSessions } from "./visibleSessions";
import { useWaitingBreakpoints } from "./useWaitingBreakpoints";
import { useLatest, useTableKeyboard } from "./tableKeyboard";
import { SessionContextMenu } from "../sessionActions/SessionContextMenu";

const LOAD_MORE_DISTANCE_PX = 500;
const SCROLL_THROTTLE_MS = 100;
const OVERSCAN_ROWS = 10;

function useContainerWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    const measure = () => setWidth(element.clientWidth);
    measure();
    if (typeof ResizeObserver === "undefined") {
      window.addEventListener("resize", measure);
      return () => window.removeEventListener("resize", measure);
    }
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, [ref]);
  return width;
}

interface PanelPosition {
  x: number;
  y: number;
}

function ColumnPanel({ position, onClose }: { position: PanelPosition; onClose(): void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState(position);

  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (!box) return;
    setPlace({
      x: Math.max(8, Math.min(position.x, window.innerWidth - box.width - 8)),
      y: Math.max(8, Math.min(position.y, window.innerHeight - box.height - 8)),
    });
  }, [position]);

  useEffect(() => {
    const onPress = (event: MouseEvent) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    const onKey = (event: KeyboardEvent) => event.key === "Escape" && onClose();
    const onScroll = (event: Event) => {
      if (!ref.current?.contains(event.target as Node)) onClose();
    };
    window.addEventListener("mousedown", onPress);
    window.addEventListener("keydown", onKey);
    window.addEventListener("scroll", onScroll, true);
    return () => {
      window.removeEventListener("mousedown", onPress);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("scroll", onScroll, true);
    };
  }, [onClose]);

  return (
    <Box ref={ref} className="floating-panel" style={{ left: place.x, top: place.y }} p="3">
      <StoredColumnConfigList />
    </Box>
  );
}

function Footer({ loading }: { loading: boolean }) {
  const count = useSessionStore((s) => s.sessions.length);
  const total = useSessionStore((s) => s.totalSessions);
  const canLoadMore = useSessionStore(selectCanLoadMore);
  let text: React.ReactNode = null;
  if (loading) {
    text = (
      <Flex gap="2" align="center">
        <Spinner size="1" />
        正在加载更多...
      </Flex>
    );
  } else if (count >= MAX_SESSIONS_IN_MEMORY && total > MAX_SESSIONS_IN_MEMORY) {
    text = `已达到内存上限（${MAX_SESSIONS_IN_MEMORY}），请筛选或清空以查看更多`;
  } else if (!canLoadMore && total > PAGE_SIZE) {
    text = "已加载全部数据";
  }
  if (!text) return null;
  return (
    <Flex justify="center" py="2" data-testid="session-table-footer">
      <Text size="1" color="gray">
        {text}
      </Text>
    </Flex>
  );
}

/** The live list of recorded sessions: configurable columns, virtual rows, paging from storage. */
export function RequestTable() {
  const sessions = useVisibleSessions();
  const selectedId = useSessionStore((s) => s.selectedSessionId);
  const filtered = useSessionStore(hasActiveFilters);
  const selectSession = useSessionStore((s) => s.selectSession);
  const columns = useProxyStore((s) => s.columns);
  const breakpoints = useWaitingBreakpoints();

  const scrollRef = useRef<HTMLDivElement>(null);
  const width = useContainerWidth(scrollRef);
  const visibleColumns = useMemo(() => columns.filter((c) => c.visible), [columns]);
  const layout = useMemo(() => computeColumnWidths(visibleColumns, width), [visibleColumns, width]);
  const [panel, setPanel] = useState<PanelPosition>();
  const closePanel = useCallback(() => setPanel(undefined), []);

  const virtualizer = useVirtualizer({
    count: sessions.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => TABLE_ROW_HEIGHT,
    overscan: OVERSCAN_ROWS,
    getItemKey: (index) => sessions[index]!.id,
    // Rows render with the next frame's store change anyway; a synchronous flush per scroll event
    // only adds work (and React warns about it during renders).
    useFlushSync: false,
  });

  // Paging: the next stored page when the bottom comes near; one load at a time.
  const [loading, setLoading] = useState(false);
  const loadingRef = useRef(false);
  const lastScrollCheck = useRef(0);
  const loadMoreIfNear = useCallback(() => {
    const element = scrollRef.current;
    const state = useSessionStore.getState();
    if (!element || loadingRef.current || !selectCanLoadMore(state)) return;
    if (element.scrollHeight - element.scrollTop - element.clientHeight >= LOAD_MORE_DISTANCE_PX) return;
    loadingRef.current = true;
    setLoading(true);
    void state.loadSessions(Math.max(state.loadedPage, 1) + 1, PAGE_SIZE, { append: true }).finally(() => {
      loadingRef.current = false;
      setLoading(false);
    });
  }, []);
  // The header scrolls sideways with the rows; it is moved here, without a render.
  const headerRef = useRef<HTMLDivElement>(null);
  const onScroll = useCallback(() => {
    const header = headerRef.current;
    const body = scrollRef.current;
    if (header && body && header.scrollLeft !== body.scrollLeft) header.scrollLeft = body.scrollLeft;
    const now = Date.now();
    if (now - lastScrollCheck.current < SCROLL_THROTTLE_MS) {
      window.setTimeout(loadMoreIfNear, SCROLL_THROTTLE_MS);
      return;
    }
    lastScrollCheck.current = now;
    loadMoreIfNear();
  }, [loadMoreIfNear]);

  const rows = useLatest(sessions);
  const selected = useLatest(selectedId);
  useTableKeyboard({ scrollRef, rows, selected, virtualizer, select: selectSession });

  useEffect(() => {
    const onScrollToSelected = () => {
      const index = rows.current.findIndex((s) => s.id === selected.current);
      if (index >= 0) virtualizer.scrollToIndex(index, { align: "center" });
    };
    window.addEventListener("scroll-to-selected-session", onScrollToSelected);
    return () => window.removeEventListener("scroll-to-selected-session", onScrollToSelected);
  }, [rows, selected, virtualizer]);

  const rowWidth = Math.max(layout.tableWidth - 1, 0);
  return (
    <Flex direction="column" className="request-table" data-testid="session-table" data-row-count={sessions.length} minHeight="0" flexGrow="1">
      <div
        ref={headerRef}
        className="request-table-header"
        data-testid="session-table-header"
        style={{ height: TABLE_HEADER_HEIGHT }}
        onContextMenu={(event) => {
          event.preventDefault();
          setPanel({ x: event.clientX, y: event.clientY });
        }}
        onWheel={(event) => {
          // A sideways wheel over the header moves the rows, and the header with them.
          const sideways = event.deltaX || (event.shiftKey ? event.deltaY : 0);
          if (sideways && scrollRef.current) scrollRef.current.scrollLeft += sideways;
        }}
      >
        <div className="request-table-header-row" style={{ width: rowWidth }}>
          {visibleColumns.map((column: ColumnConfig) => (
            <HeaderCell key={column.key} column={column} width={layout.widths.get(column.key) ?? 120} />
          ))}
        </div>
      </div>
      <SessionContextMenu>
        <div ref={scrollRef} className="request-table-body" onScroll={onScroll} data-testid="session-table-body">
          {sessions.length === 0 ? (
            <EmptyState filtered={filtered} />
          ) : (
            <>
              <div className="request-table-rows" style={{ height: virtualizer.getTotalSize(), width: rowWidth }}>
                {virtualizer.getVirtualItems().map((row) => (
                  <SessionRow
                    key={row.key}
                    session={sessions[row.index]!}
                    index={row.index}
                    top={row.start}
                    columns={visibleColumns}
                    widths={layout.widths}
                    selected={sessions[row.index]!.id === selectedId}
                    breakpoint={breakpoints.get(sessions[row.index]!.id)}
                    onSelect={selectSession}
                  />
                ))}
              </div>
              <Footer loading={loading} />
            </>
          )}
        </div>
      </SessionContextMenu>
      {panel && <ColumnPanel position={panel} onClose={closePanel} />}
    </Flex>
  );
}
