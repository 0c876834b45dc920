// The list filters' state, kept in the session store; the table and the sidebar apply it.
export const ALL_TAB = "全部";

export type ComparisonOp = "gt" | "lt";
export type SidebarFilterKey = "save" | "colors" | "notes";
export type SizeUnit = "KB" | "MB";

export interface DurationFilter {
  enabled: boolean;
  op: ComparisonOp;
  thresholdMs: number;
}

export interface SizeFilter {
  enabled: boolean;
  op: ComparisonOp;
  thresholdBytes: number;
  inputValue: number;
  inputUnit: SizeUnit;
}

/** The filter lists, by the name of their store field. */
export const FILTER_LISTS = [
  "selectedDomains",
  "selectedProcesses",
  "selectedDevices",
  "selectedStatusCodes",
  "selectedMethods",
  "selectedTargetAddrs",
  "selectedResourceTypes",
  "selectedColors",
  "selectedUrlProtocols",
  "selectedUrlPaths",
  "selectedUrlPorts",
  "selectedMatchedRuleIds",
  "selectedDnsSources",
] as const;
export type FilterListName = (typeof FILTER_LISTS)[number];

export type FilterLists = { [K in FilterListName]: string[] };

export interface FilterState extends FilterLists {
  selectedTab: string;
  selectedStatusTab: string;
  durationFilter: DurationFilter;
  sizeFilter: SizeFilter;
  searchKeyword: string;
  selectedSidebarFilter: SidebarFilterKey | undefined;
}

export const initialDurationFilter = (): DurationFilter => ({ enabled: false, op: "gt", thresholdMs: 2000 });
export const initialSizeFilter = (): SizeFilter => ({
  enabled: false,
  op: "gt",
  thresholdBytes: 102400,
  inputValue: 100,
  inputUnit: "KB",
});

export const emptyFilterLists = (): FilterLists =>
  Object.fromEntries(FILTER_LISTS.map((name) => [name, []])) as unknown as FilterLists;

export const initialFilterState = (): FilterState => ({
  ...emptyFilterLists(),
  selectedTab: ALL_TAB,
  selectedStatusTab: ALL_TAB,
  durationFilter: initialDurationFilter(),
  sizeFilter: initialSizeFilter(),
  searchKeyword: "",
  selectedSidebarFilter: undefined,
});

/** Whether any filter is in force: a tab, a list, the duration or size filter, a pill or a search. */
export function hasActiveFilters(state: FilterState): boolean {
  return (
    state.selectedTab !== ALL_TAB ||
    state.selectedStatusTab !== ALL_TAB ||
    FILTER_LISTS.some((name) => state[name].length > 0) ||
    state.durationFilter.enabled ||
    state.sizeFilter.enabled ||
    state.selectedSidebarFilter !== undefined ||
    state.searchKeyword.trim() !== ""
  );
}

/** The list with the value added, or removed when present. With `trim`, blank values change nothing. */
export function toggleInList(list: readonly string[], value: string, trim: boolean): string[] | undefined {
  const given = trim ? value.trim() : value;
  if (trim && !given) return undefined;
  return list.includes(given) ? list.filter((entry) => entry !== given) : [...list, given];
}

const finiteOrZero = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);

export function normalizeDurationFilter(input: { enabled: unknown; op: unknown; thresholdMs: unknown }): DurationFilter {
  return {
    enabled: input.enabled === true,
    op: input.op === "lt" ? "lt" : "gt",
    thresholdMs: Math.max(0, Math.round(finiteOrZero(input.thresholdMs))),
  };
}

export function normalizeSizeFilter(input: {
  enabled: unknown;
  op: unknown;
  thresholdBytes: unknown;
  inputValue: unknown;
  inputUnit: unknown;
}): SizeFilter {
  return {
    enabled: input.enabled === true,
    op: input.op === "lt" ? "lt" : "gt",
    thresholdBytes: Math.max(0, Math.round(finiteOrZero(input.thresholdBytes))),
    inputValue: Math.max(0, finiteOrZero(input.inputValue)),
    inputUnit: input.inputUnit === "MB" ? "MB" : "KB",
  };
}
