// The breakpoint hits that wait for a decision, kept per window; the main window's table and
// detail panel read it to show a countdown, the breakpoint window to decide.
import { create } from "zustand";
import type { BreakpointHitEvent } from "../bindings/generated";

export type BreakpointHit = BreakpointHitEvent;
export type BreakpointStage = BreakpointHit["stage"];

export interface BreakpointState {
  pending: BreakpointHit[];
  selectedHitId: string | undefined;
  addHit(hit: BreakpointHit): void;
  upsertHit(hit: BreakpointHit): void;
  removeHit(hitId: string): void;
  selectHit(hitId: string | undefined): void;
  clear(): void;
}

/** Priority descending, then the older hit first; the sort is stable. */
const byPriorityThenTime = (a: BreakpointHit, b: BreakpointHit) => b.priority - a.priority || a.timestamp_ms - b.timestamp_ms;

export const useBreakpointStore = create<BreakpointState>()((set, get) => ({
  pending: [],
  selectedHitId: undefined,
  addHit: (hit) =>
    set((state) => ({
      pending: [...state.pending, hit].sort(byPriorityThenTime),
      selectedHitId: state.selectedHitId ?? hit.hit_id,
    })),
  upsertHit: (hit) => {
    const index = get().pending.findIndex((entry) => entry.hit_id === hit.hit_id);
    if (index < 0) return get().addHit(hit);
    set((state) => ({ pending: state.pending.map((entry, at) => (at === index ? hit : entry)) }));
  },
  removeHit: (hitId) =>
    set((state) => {
      const pending = state.pending.filter((entry) => entry.hit_id !== hitId);
      const selectedHitId = state.selectedHitId === hitId ? pending[0]?.hit_id : state.selectedHitId;
      return { pending, selectedHitId };
    }),
  selectHit: (hitId) => set({ selectedHitId: hitId }),
  clear: () => set({ pending: [], selectedHitId: undefined }),
}));

export const getBreakpointStageLabel = (stage: string) => (stage === "request" ? "请求断点等待决策中" : "响应断点等待决策中");

export interface BreakpointPendingView {
  hit: BreakpointHit;
  remainingMs: number;
  remainingSec: number;
  progress: number;
  stageLabel: string;
}

export function toBreakpointPendingView(hit: BreakpointHit, now: number): BreakpointPendingView {
  const timeout = Math.max(1, hit.timeout_sec * 1000);
  const elapsed = Math.max(0, now - hit.timestamp_ms);
  const remainingMs = Math.max(0, timeout - elapsed);
  return {
    hit,
    remainingMs,
    remainingSec: Math.ceil(remainingMs / 1000),
    progress: Math.min(1, Math.max(0, remainingMs / timeout)),
    stageLabel: getBreakpointStageLabel(hit.stage),
  };
}

/** Hits by their trimmed session id; of two hits of one session the later in the list wins. */
export function buildBreakpointSessionMap(hits: readonly BreakpointHit[]): Map<string, BreakpointHit> {
  const map = new Map<string, BreakpointHit>();
  for (const hit of hits) {
    const session = (hit.session_id ?? "").trim();
    if (session) map.set(session, hit);
  }
  return map;
}
