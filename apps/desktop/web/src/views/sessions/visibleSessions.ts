import { useMemo } from "react";
import { useShallow } from "zustand/react/shallow";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";
import { FILTER_LISTS, type FilterState } from "../../stores/sessions/filters";
import { filterSessions } from "../sessionFilters/filterSessions";

const pickFilterState = (state: FilterState): FilterState => {
  const picked: Record<string, unknown> = {
    selectedTab: state.selectedTab,
    selectedStatusTab: state.selectedStatusTab,
    durationFilter: state.durationFilter,
    sizeFilter: state.sizeFilter,
    searchKeyword: state.searchKeyword,
    selectedSidebarFilter: state.selectedSidebarFilter,
  };
  for (const name of FILTER_LISTS) picked[name] = state[name];
  return picked as unknown as FilterState;
};

// One shared result for every reader (table, status bar), computed again only when the list or a
// filter field changes.
let cached: { sessions: SessionItem[]; filters: FilterState; visible: SessionItem[] } | undefined;

const sameFilters = (a: FilterState, b: FilterState) =>
  (Object.keys(a) as (keyof FilterState)[]).every((key) => Object.is(a[key], b[key]));

export function selectVisibleSessions(sessions: SessionItem[], filters: FilterState): SessionItem[] {
  if (cached && cached.sessions === sessions && sameFilters(cached.filters, filters)) return cached.visible;
  const visible = filterSessions(sessions, filters);
  cached = { sessions, filters, visible };
  return visible;
}

/** The sessions the table shows, in store order. */
export function useVisibleSessions(): SessionItem[] {
  const sessions = useSessionStore((s) => s.sessions);
  const filters = useSessionStore(useShallow(pickFilterState));
  return useMemo(() => selectVisibleSessions(sessions, filters), [sessions, filters]);
}
