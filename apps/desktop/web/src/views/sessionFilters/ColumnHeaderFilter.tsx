// Which filter each column of the session table carries in its header cell. Options counted over
// the loaded sessions are built only while their popover is open.
import { useMemo } from "react";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";
import type { FilterListName } from "../../stores/sessions/filters";
import { highlightColors } from "../sessions/display";
import { HeaderDurationComparatorFilter, HeaderSizeComparatorFilter } from "./ComparatorFilters";
import { buildNumberOptions, buildStringOptions, mapStatsToOptions, type FilterOption } from "./filterOptions";
import { getTargetAddrValue, normalizedMethod, sessionResourceType, sessionStatus } from "./filterSessions";
import { FunnelButton, HeaderMultiSelectFilter, HeaderMultiSelectList, type MultiSelectProps } from "./HeaderFilters";
import { HeaderUrlFilter } from "./HeaderUrlFilter";
import { ProcessFilterOptionLabel } from "./ProcessFilterOptionLabel";
import { formatResourceType } from "./resourceTypes";

type SessionStore = ReturnType<typeof useSessionStore.getState>;
type ListAction = { [K in keyof SessionStore]: SessionStore[K] extends (value: string) => void ? K : never }[keyof SessionStore];
type ClearAction = { [K in keyof SessionStore]: SessionStore[K] extends () => void ? K : never }[keyof SessionStore];

interface ListColumn {
  title: string;
  list: FilterListName;
  toggle: ListAction;
  clear: ClearAction;
  searchable?: boolean;
  searchPlaceholder?: string;
  renderOption?(option: FilterOption): React.ReactNode;
}

/** Options counted over the loaded sessions. */
const LOADED_OPTIONS: Record<string, (sessions: readonly SessionItem[]) => FilterOption[]> = {
  status: (sessions) => buildNumberOptions(sessions.map(sessionStatus)),
  method: (sessions) => buildStringOptions(sessions.map(normalizedMethod)),
  targetAddr: (sessions) => buildStringOptions(sessions.map(getTargetAddrValue)),
  type: (sessions) => buildStringOptions(sessions.map(sessionResourceType), formatResourceType),
};

/** Options from statistics the store keeps. */
const STAT_OPTIONS: Record<string, (state: SessionStore) => readonly (FilterOption | { value: string; label: string; count: number })[]> = {
  process: (s) => s.processStats,
  domain: (s) => s.domainStats,
  clientIp: (s) => s.deviceStats,
  protocol: (s) => s.urlProtocolStats,
  path: (s) => s.urlPathStats,
  colors: (s) => s.colorsStats,
};

const colourName = (value: string) => highlightColors.find((colour) => colour.value === value)?.label ?? value;

function ColourOption({ option }: { option: FilterOption }) {
  return (
    <span className="colour-option">
      <span className="colour-dot" style={{ background: option.value }} />
      {option.label}
    </span>
  );
}

const LIST_COLUMNS: Record<string, ListColumn> = {
  status: { title: "状态", list: "selectedStatusCodes", toggle: "toggleStatusCodeFilter", clear: "clearStatusCodeFilters" },
  method: { title: "方法", list: "selectedMethods", toggle: "toggleMethodFilter", clear: "clearMethodFilters" },
  process: {
    title: "来源应用",
    list: "selectedProcesses",
    toggle: "toggleProcessFilter",
    clear: "clearProcessFilters",
    renderOption: (option) => <ProcessFilterOptionLabel label={option.label} iconPath={option.iconPath} />,
  },
  domain: { title: "域名", list: "selectedDomains", toggle: "toggleDomainFilter", clear: "clearDomainFilters" },
  targetAddr: {
    title: "目标地址",
    list: "selectedTargetAddrs",
    toggle: "toggleTargetAddrFilter",
    clear: "clearTargetAddrFilters",
    searchable: true,
    searchPlaceholder: "搜索目标地址",
  },
  clientIp: { title: "设备IP", list: "selectedDevices", toggle: "toggleDeviceFilter", clear: "clearDeviceFilters" },
  type: { title: "类型", list: "selectedResourceTypes", toggle: "toggleResourceTypeFilter", clear: "clearResourceTypeFilters" },
  protocol: { title: "协议", list: "selectedUrlProtocols", toggle: "toggleUrlProtocolFilter", clear: "clearUrlProtocolFilters" },
  path: { title: "路径", list: "selectedUrlPaths", toggle: "toggleUrlPathFilter", clear: "clearUrlPathFilters" },
  colors: {
    title: "高亮",
    list: "selectedColors",
    toggle: "toggleColorFilter",
    clear: "clearColorFilters",
    renderOption: (option) => <ColourOption option={option} />,
  },
};

function useListProps(column: ListColumn): Omit<MultiSelectProps, "options"> {
  const selected = useSessionStore((s) => s[column.list]);
  const state = useSessionStore.getState();
  return {
    title: column.title,
    selected,
    onToggle: state[column.toggle] as (value: string) => void,
    onClear: state[column.clear] as () => void,
    searchable: column.searchable,
    searchPlaceholder: column.searchPlaceholder,
    renderOption: column.renderOption,
  };
}

function LoadedOptionsList({ columnKey, column }: { columnKey: string; column: ListColumn }) {
  const sessions = useSessionStore((s) => s.sessions);
  const build = LOADED_OPTIONS[columnKey]!;
  const options = useMemo(() => build(sessions), [build, sessions]);
  return <HeaderMultiSelectList {...useListProps(column)} options={options} maxWidth={260} />;
}

function LoadedOptionsFilter({ columnKey, column }: { columnKey: string; column: ListColumn }) {
  const active = useSessionStore((s) => s[column.list].length > 0);
  return (
    <FunnelButton active={active} testId={`header-filter-${columnKey}`}>
      <LoadedOptionsList columnKey={columnKey} column={column} />
    </FunnelButton>
  );
}

function StatOptionsFilter({ columnKey, column }: { columnKey: string; column: ListColumn }) {
  const rows = useSessionStore(STAT_OPTIONS[columnKey]!);
  const options = useMemo(() => {
    const mapped = mapStatsToOptions(rows);
    return columnKey === "colors" ? mapped.map((option) => ({ ...option, label: colourName(option.value) })) : mapped;
  }, [columnKey, rows]);
  return <HeaderMultiSelectFilter {...useListProps(column)} options={options} testId={`header-filter-${columnKey}`} />;
}

function DurationFilterCell() {
  const value = useSessionStore((s) => s.durationFilter);
  const { setDurationFilter, clearDurationFilter } = useSessionStore.getState();
  return <HeaderDurationComparatorFilter value={value} onChange={setDurationFilter} onClear={clearDurationFilter} />;
}

function SizeFilterCell() {
  const value = useSessionStore((s) => s.sizeFilter);
  const { setSizeFilter, clearSizeFilter } = useSessionStore.getState();
  return <HeaderSizeComparatorFilter value={value} onChange={setSizeFilter} onClear={clearSizeFilter} />;
}

/** The filter of one column, or nothing for a column without one (rules, time, notes). */
export function HeaderFilter({ columnKey }: { columnKey: string }) {
  if (columnKey === "duration") return <DurationFilterCell />;
  if (columnKey === "size") return <SizeFilterCell />;
  if (columnKey === "url") return <HeaderUrlFilter />;
  const column = LIST_COLUMNS[columnKey];
  if (!column) return null;
  if (LOADED_OPTIONS[columnKey]) return <LoadedOptionsFilter columnKey={columnKey} column={column} />;
  return <StatOptionsFilter columnKey={columnKey} column={column} />;
}
