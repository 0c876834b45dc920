// The main window's picture of the recorded traffic: session items (newest first), connection
// items, the selection, the filter state, the statistics and the flash signals. Filled from pages
// of stored sessions and from the live event stream (useSessionEventsV2); bounded in memory.
import { create } from "zustand";
import { commands } from "../bindings/commands";
import type { SessionFilter, StatItem } from "../bindings/generated";
import { normalizeDomain } from "./sessions/items";
import { SessionDraft } from "./sessions/draft";
import type { StorageReload } from "./sessions/eventPump";
import {
  FIRST_PAGE,
  MAX_SESSIONS_IN_MEMORY,
  PAGE_SIZE,
  boundConnections,
  pruneSessionBodies,
  type ConnectionItem,
  type SessionItem,
  type SessionUpdate,
} from "./sessions/items";
import { applyFlashes, initialFlashState, type FlashState, type SidebarEntryKind } from "./sessions/flashes";
import {
  FILTER_LISTS,
  emptyFilterLists,
  initialDurationFilter,
  initialFilterState,
  initialSizeFilter,
  normalizeDurationFilter,
  normalizeSizeFilter,
  toggleInList,
  type DurationFilter,
  type FilterListName,
  type FilterState,
  type SidebarFilterKey,
  type SizeFilter,
} from "./sessions/filters";
import { computeLoadedSessionStats, connectionItemFromRecord, sessionItemFromSummary } from "./sessions/mapping";
import type { Connection, SessionEvent, SessionListResponse } from "../bindings/generated";
import { applySessionEvent } from "./sessions/liveEvents";

export const STATS_DEBOUNCE_MS = 300;
export const GLOBAL_STATS_REFRESH_DEBOUNCE_MS = 300;

export type ViewMode = "all" | "pinned" | "saved";

export interface ProcessStatItem extends StatItem {
  iconPath?: string | null;
}

export interface SessionStats {
  domainStats: StatItem[];
  processStats: ProcessStatItem[];
  deviceStats: StatItem[];
  matchedRuleStats: StatItem[];
  dnsSourceStats: StatItem[];
  colorsStats: StatItem[];
  urlProtocolStats: StatItem[];
  urlPathStats: StatItem[];
  urlPortStats: StatItem[];
}

export interface SessionListState extends FilterState, FlashState, SessionStats {
  sessions: SessionItem[];
  connections: ConnectionItem[];
  selectedSessionId: string | undefined;
  viewMode: ViewMode;
  totalSessions: number;
  /** The last page of storage in the list (1 after a first page; pages of PAGE_SIZE). */
  loadedPage: number;
  groupByConnection: boolean;
}

type ToggleActions = {
  toggleDomainFilter(value: string): void;
  toggleProcessFilter(value: string): void;
  toggleDeviceFilter(value: string): void;
  toggleStatusCodeFilter(value: string): void;
  toggleDnsSourceFilter(value: string): void;
  toggleMethodFilter(value: string): void;
  toggleTargetAddrFilter(value: string): void;
  toggleResourceTypeFilter(value: string): void;
  toggleColorFilter(value: string): void;
  toggleUrlProtocolFilter(value: string): void;
  toggleUrlPathFilter(value: string): void;
  toggleUrlPortFilter(value: string): void;
  toggleMatchedRuleFilter(value: string): void;
};

type ClearActions = {
  clearDomainFilters(): void;
  clearProcessFilters(): void;
  clearDeviceFilters(): void;
  clearStatusCodeFilters(): void;
  clearMethodFilters(): void;
  clearTargetAddrFilters(): void;
  clearResourceTypeFilters(): void;
  clearColorFilters(): void;
  clearUrlProtocolFilters(): void;
  clearUrlPathFilters(): void;
  clearUrlPortFilters(): void;
  clearMatchedRuleFilters(): void;
  clearDnsSourceFilters(): void;
};

export interface SessionActions extends ToggleActions, ClearActions {
  addSession(update: SessionUpdate): void;
  addConnection(update: Partial<ConnectionItem> & { id: string }): void;
  /** Folds live events into the store in order, as one change. */
  applySessionEvents(events: readonly SessionEvent[]): void;
  selectSession(id: string | undefined): void;
  deleteSession(id: string): void;
  clearSessions(): Promise<void>;
  /** Deletes the sessions nobody kept and reloads; rejects with the program's error after reloading. */
  clearUnsavedSessions(): Promise<void>;
  setViewMode(mode: ViewMode): void;
  loadSessions(page?: number, pageSize?: number, options?: { append?: boolean }): Promise<void>;
  loadConnections(): Promise<void>;
  loadStats(): Promise<void>;
  initializeData(): Promise<void>;
  /**
   * At start and after a new bridge ("all"): connections, the first page and statistics again. After a
   * gap in a live stream that carries on ("newest"): the first page, and the statistics once it quiets.
   * Once the gaps stop ("depth"): the newest sessions, as many as the list holds at most.
   */
  reloadFromStorage(scope: StorageReload): Promise<void>;
  setSessions(items: SessionItem[]): void;
  appendSessions(items: SessionItem[], options?: { total?: number }): void;
  setConnections(items: ConnectionItem[]): void;
  setStats(partial: Partial<SessionStats> & { totalSessions?: number }): void;
  scheduleStatsRefresh(): void;
  enqueueSidebarEntryFlash(entry: { kind: SidebarEntryKind; value: string }): void;
  flashSidebarFilters(keys: readonly string[] | null | undefined): void;
  flashRules(ruleIds: readonly string[] | null | undefined): void;
  setSelectedTab(tab: string): void;
  setSelectedStatusTab(tab: string): void;
  setSearchKeyword(text: string): void;
  setGroupByConnection(flag: boolean): void;
  setDurationFilter(filter: DurationFilter): void;
  setSizeFilter(filter: SizeFilter): void;
  clearDurationFilter(): void;
  clearSizeFilter(): void;
  toggleSidebarFilter(key: SidebarFilterKey): void;
  clearSidebarFilters(): void;
  clearAllFilters(): void;
}

export type SessionStoreState = SessionListState & SessionActions;

const emptyLoadedStats = () => ({ colorsStats: [], urlProtocolStats: [], urlPathStats: [], urlPortStats: [] });
const emptyStats = (): SessionStats => ({
  domainStats: [],
  processStats: [],
  deviceStats: [],
  matchedRuleStats: [],
  dnsSourceStats: [],
  ...emptyLoadedStats(),
});

export const initialSessionListState = (): SessionListState => ({
  sessions: [],
  connections: [],
  selectedSessionId: undefined,
  viewMode: "all",
  totalSessions: 0,
  loadedPage: 0,
  groupByConnection: false,
  ...initialFilterState(),
  ...initialFlashState(),
  ...emptyStats(),
});

// The two statistics timers belong to the window, as the store does.
let loadedStatsTimer: ReturnType<typeof setTimeout> | undefined;
let nativeStatsTimer: ReturnType<typeof setTimeout> | undefined;
/**
 * Reads of storage after gaps in the live stream, running now. Live events wait while one runs, so
 * a quiet spell of the store is not a quiet spell of the traffic: the statistics, which count every
 * stored session, wait for the reads too.
 */
let catchUpReads = 0;
/** The most rows list_sessions gives in one page. */
const LARGEST_LIST_PAGE = 1000;

const TOGGLES: [keyof ToggleActions, FilterListName, boolean][] = [
  ["toggleDomainFilter", "selectedDomains", false],
  ["toggleProcessFilter", "selectedProcesses", false],
  ["toggleDeviceFilter", "selectedDevices", false],
  ["toggleStatusCodeFilter", "selectedStatusCodes", false],
  ["toggleDnsSourceFilter", "selectedDnsSources", false],
  ["toggleMethodFilter", "selectedMethods", true],
  ["toggleTargetAddrFilter", "selectedTargetAddrs", true],
  ["toggleResourceTypeFilter", "selectedResourceTypes", true],
  ["toggleColorFilter", "selectedColors", true],
  ["toggleUrlProtocolFilter", "selectedUrlProtocols", true],
  ["toggleUrlPathFilter", "selectedUrlPaths", true],
  ["toggleUrlPortFilter", "selectedUrlPorts", true],
  ["toggleMatchedRuleFilter", "selectedMatchedRuleIds", true],
];

const CLEARS: [keyof ClearActions, FilterListName][] = [
  ["clearDomainFilters", "selectedDomains"],
  ["clearProcessFilters", "selectedProcesses"],
  ["clearDeviceFilters", "selectedDevices"],
  ["clearStatusCodeFilters", "selectedStatusCodes"],
  ["clearMethodFilters", "selectedMethods"],
  ["clearTargetAddrFilters", "selectedTargetAddrs"],
  ["clearResourceTypeFilters", "selectedResourceTypes"],
  ["clearColorFilters", "selectedColors"],
  ["clearUrlProtocolFilters", "selectedUrlProtocols"],
  ["clearUrlPathFilters", "selectedUrlPaths"],
  ["clearUrlPortFilters", "selectedUrlPorts"],
  ["clearMatchedRuleFilters", "selectedMatchedRuleIds"],
  ["clearDnsSourceFilters", "selectedDnsSources"],
];

function normalizeLoaded(item: SessionItem): SessionItem {
  const domain = typeof item.domain === "string" ? normalizeDomain(item.domain) : item.domain;
  return { ...item, domain, unread: item.unread ?? false };
}

/** Domain rows whose hosts normalise alike, merged in order of first appearance. */
function mergeDomainRows(rows: StatItem[]): StatItem[] {
  const merged = new Map<string, StatItem>();
  for (const row of rows) {
    const host = normalizeDomain(row.value);
    const seen = merged.get(host);
    if (seen) seen.count += row.count;
    else merged.set(host, { value: host, label: host, count: row.count });
  }
  return [...merged.values()];
}

export const useSessionStore = create<SessionStoreState>()((set, get) => {
  const commitDraft = (draft: SessionDraft) => {
    const changes = draft.commit();
    if (Object.keys(changes).length) set(changes);
    if (draft.sessionsTouched) restartLoadedStatsTimer();
    if (draft.statsRefreshWanted) get().scheduleStatsRefresh();
  };

  const restartLoadedStatsTimer = () => {
    if (loadedStatsTimer) clearTimeout(loadedStatsTimer);
    loadedStatsTimer = setTimeout(() => {
      loadedStatsTimer = undefined;
      set(computeLoadedSessionStats(get().sessions));
    }, STATS_DEBOUNCE_MS);
  };

  const sessionFilter = (page: number, pageSize: number): SessionFilter => {
    const mode = get().viewMode;
    return {
      domain: null,
      method: null,
      status_code: null,
      time_range: null,
      page,
      page_size: pageSize,
      sort_by: "created_at",
      sort_order: "desc",
      is_pinned: mode === "pinned" ? true : null,
      is_important: mode === "saved" ? true : null,
    };
  };

  const toggles = Object.fromEntries(
    TOGGLES.map(([action, list, trim]) => [
      action,
      (value: string) => {
        const next = toggleInList(get()[list], value, trim);
        if (next) set({ [list]: next } as Partial<SessionListState>);
      },
    ]),
  ) as unknown as ToggleActions;

  const clears = Object.fromEntries(
    CLEARS.map(([action, list]) => [action, () => set({ [list]: [] } as Partial<SessionListState>)]),
  ) as unknown as ClearActions;

  return {
    ...initialSessionListState(),
    ...toggles,
    ...clears,

    addSession: (update) => {
      const draft = new SessionDraft(get());
      draft.addSession(update);
      commitDraft(draft);
    },

    addConnection: (update) => {
      const draft = new SessionDraft(get());
      draft.addConnection(update);
      commitDraft(draft);
    },

    applySessionEvents: (events) => {
      if (!events.length) return;
      const draft = new SessionDraft(get());
      for (const event of events) applySessionEvent(draft, event);
      commitDraft(draft);
    },

    selectSession: (id) => {
      const { sessions } = get();
      if (!id) {
        set({ selectedSessionId: undefined, sessions: pruneSessionBodies(sessions, undefined) });
        return;
      }
      const index = sessions.findIndex((item) => item.id === id);
      if (index < 0) {
        set({ selectedSessionId: id });
        return;
      }
      let next = sessions;
      if (sessions[index]!.unread) {
        next = sessions.slice();
        next[index] = { ...sessions[index]!, unread: false };
      }
      set({ selectedSessionId: id, sessions: pruneSessionBodies(next, id) });
    },

    deleteSession: (id) => {
      const sessions = get().sessions.filter((item) => item.id !== id);
      set({ sessions, ...computeLoadedSessionStats(sessions) });
      get().scheduleStatsRefresh();
    },

    clearSessions: async () => {
      if (loadedStatsTimer) clearTimeout(loadedStatsTimer);
      if (nativeStatsTimer) clearTimeout(nativeStatsTimer);
      loadedStatsTimer = nativeStatsTimer = undefined;
      set({
        sessions: [],
        connections: [],
        selectedSessionId: undefined,
        ...emptyFilterLists(),
        durationFilter: initialDurationFilter(),
        sizeFilter: initialSizeFilter(),
        ...emptyStats(),
        totalSessions: 0,
        loadedPage: 0,
      });
      try {
        await commands.clearSessions();
      } catch (error) {
        console.error("Failed to clear sessions:", error);
      }
      await Promise.all([get().loadSessions(FIRST_PAGE, PAGE_SIZE), get().loadStats()]);
    },

    clearUnsavedSessions: async () => {
      let failure: unknown;
      try {
        const result = await commands.clearUnsavedSessions();
        if (result.status !== "ok") failure = new Error(result.error);
      } catch (error) {
        failure = error;
      }
      if (failure !== undefined) console.error("Failed to clear unsaved sessions:", failure);
      // Part of a failed clear may have gone through: the list shows what is stored either way.
      await Promise.all([get().loadConnections(), get().loadSessions(FIRST_PAGE, PAGE_SIZE), get().loadStats()]);
      if (failure !== undefined) throw failure;
    },

    setViewMode: (mode) => {
      set({ viewMode: mode, sessions: [], selectedSessionId: undefined, ...emptyLoadedStats(), totalSessions: 0, loadedPage: 0 });
      void get().loadSessions(FIRST_PAGE, PAGE_SIZE);
    },

    loadSessions: async (page = FIRST_PAGE, pageSize = PAGE_SIZE, options) => {
      try {
        const result = await commands.listSessions(sessionFilter(page, pageSize));
        if (result.status !== "ok") return;
        const data = result.data as unknown as SessionListResponse;
        const connections = new Map(get().connections.map((c) => [c.id, c]));
        const items = data.sessions.map((summary) => sessionItemFromSummary(summary, connections.get(summary.connection_id)));
        if (options?.append) {
          get().appendSessions(items, { total: data.total });
          set({ loadedPage: Math.max(get().loadedPage, page) });
        } else {
          get().setSessions(items);
          set({ totalSessions: data.total, loadedPage: page });
        }
      } catch (error) {
        console.error("Failed to load sessions:", error);
      }
    },

    loadConnections: async () => {
      try {
        const result = await commands.listConnections();
        if (result.status !== "ok") return;
        const records = result.data as unknown as Connection[];
        set({ connections: records.map(connectionItemFromRecord) });
      } catch (error) {
        console.error("Failed to load connections:", error);
      }
    },

    loadStats: async () => {
      try {
        const [domains, processes, devices, rules, dnsSources] = await Promise.all([
          commands.getDomainStats(),
          commands.getProcessStats(),
          commands.getDeviceStats(),
          commands.getMatchedRuleStats(),
          commands.getDnsSourceStats(),
        ]);
        const state = get();
        const icons = new Map<string, string | null | undefined>();
        for (const row of state.processStats) if (row.iconPath) icons.set(row.value, row.iconPath);
        for (const item of state.sessions) if (item.processName && item.processIconPath) icons.set(item.processName, item.processIconPath);
        set({
          domainStats: domains.status === "ok" ? mergeDomainRows(domains.data) : state.domainStats,
          processStats:
            processes.status === "ok"
              ? processes.data.map((row) => ({ ...row, iconPath: icons.get(row.value) ?? null }))
              : state.processStats,
          deviceStats: devices.status === "ok" ? devices.data : state.deviceStats,
          matchedRuleStats: rules.status === "ok" ? rules.data : state.matchedRuleStats,
          dnsSourceStats: dnsSources.status === "ok" ? dnsSources.data : state.dnsSourceStats,
        });
      } catch (error) {
        console.error("Failed to load stats:", error);
      }
    },

    initializeData: async () => {
      try {
        await get().loadConnections();
        await Promise.all([get().loadSessions(), get().loadStats()]);
      } catch (error) {
        console.error("Failed to initialize data:", error);
      }
    },

    reloadFromStorage: async (scope) => {
      if (scope === "all") return get().initializeData();
      catchUpReads += 1;
      try {
        if (scope === "newest") {
          await get().loadSessions(FIRST_PAGE, PAGE_SIZE);
        } else {
          // As many as live events would have left in the list, in the largest pages storage gives.
          const rows = Math.min(MAX_SESSIONS_IN_MEMORY, LARGEST_LIST_PAGE);
          for (let page = FIRST_PAGE; (page - 1) * rows < MAX_SESSIONS_IN_MEMORY; page += 1) {
            await get().loadSessions(page, rows, page === FIRST_PAGE ? undefined : { append: true });
            if (get().sessions.length < page * rows) break;
          }
          set({ loadedPage: Math.ceil(get().sessions.length / PAGE_SIZE) });
        }
      } finally {
        catchUpReads -= 1;
      }
      get().scheduleStatsRefresh();
    },

    setSessions: (items) => {
      const sessions = pruneSessionBodies(items.slice(0, MAX_SESSIONS_IN_MEMORY).map(normalizeLoaded), get().selectedSessionId);
      set({ sessions, ...computeLoadedSessionStats(sessions) });
    },

    appendSessions: (items, options) => {
      const current = get().sessions.map((item) =>
        typeof item.domain === "string" && item.domain ? { ...item, domain: normalizeDomain(item.domain) } : item,
      );
      const known = new Set(current.map((item) => item.id));
      const added = items.map(normalizeLoaded).filter((item) => {
        if (known.has(item.id)) return false;
        known.add(item.id);
        return true;
      });
      const sessions = pruneSessionBodies(current.concat(added).slice(0, MAX_SESSIONS_IN_MEMORY), get().selectedSessionId);
      set({
        sessions,
        ...computeLoadedSessionStats(sessions),
        ...(options?.total !== undefined ? { totalSessions: options.total } : {}),
      });
    },

    setConnections: (items) => set({ connections: items }),

    setStats: (partial) => {
      const keys = [...(Object.keys(emptyStats()) as (keyof SessionStats)[]), "totalSessions"] as const;
      const next: Record<string, unknown> = {};
      for (const key of keys) if (partial[key] !== undefined) next[key] = partial[key];
      set(next as Partial<SessionListState>);
    },

    scheduleStatsRefresh: () => {
      if (nativeStatsTimer) clearTimeout(nativeStatsTimer);
      nativeStatsTimer = setTimeout(() => {
        nativeStatsTimer = undefined;
        if (catchUpReads) get().scheduleStatsRefresh();
        else void get().loadStats();
      }, GLOBAL_STATS_REFRESH_DEBOUNCE_MS);
    },

    enqueueSidebarEntryFlash: (entry) => set(applyFlashes(get(), [{ kind: "entry", entry }])),
    flashSidebarFilters: (keys) => set(applyFlashes(get(), [{ kind: "filters", keys }])),
    flashRules: (ruleIds) => set(applyFlashes(get(), [{ kind: "rules", ruleIds }])),

    setSelectedTab: (tab) => set({ selectedTab: tab }),
    setSelectedStatusTab: (tab) => set({ selectedStatusTab: tab }),
    setSearchKeyword: (text) => set({ searchKeyword: text }),
    setGroupByConnection: (flag) => set({ groupByConnection: flag }),
    setDurationFilter: (filter) => set({ durationFilter: normalizeDurationFilter(filter) }),
    setSizeFilter: (filter) => set({ sizeFilter: normalizeSizeFilter(filter) }),
    clearDurationFilter: () => set({ durationFilter: initialDurationFilter() }),
    clearSizeFilter: () => set({ sizeFilter: initialSizeFilter() }),
    toggleSidebarFilter: (key) =>
      set({ selectedSidebarFilter: get().selectedSidebarFilter === key ? undefined : key }),
    clearSidebarFilters: () => set({ selectedSidebarFilter: undefined }),
    clearAllFilters: () => set(initialFilterState()),
  };
});

/** Whether more stored sessions can be paged in: fewer loaded than stored and than the limit. */
export const selectCanLoadMore = (state: SessionListState) =>
  state.sessions.length < state.totalSessions && state.sessions.length < MAX_SESSIONS_IN_MEMORY;

export const selectSelectedSession = (state: SessionListState) =>
  state.selectedSessionId ? state.sessions.find((item) => item.id === state.selectedSessionId) : undefined;

export { FILTER_LISTS, boundConnections };
export { hasActiveFilters } from "./sessions/filters";
export { isSessionSaved, isSessionUnsaved, normalizeDomain, MAX_SESSIONS_IN_MEMORY, PAGE_SIZE } from "./sessions/items";
export { computeLoadedSessionStats, mapResponseSslInfo } from "./sessions/mapping";
export type { SessionItem, ConnectionItem, SessionUpdate } from "./sessions/items";
