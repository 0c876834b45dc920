// The hits that wait for a decision, in this window. Every window keeps its own copy, filled by
// the same broadcast; nothing is persisted.
import { create } from "zustand";
import type { BreakpointHitEvent } from "../../bindings";

export interface BreakpointState {
  /** Highest priority first; within one priority the oldest first. */
  pending: BreakpointHitEvent[];
  selectedHitId?: string;
  addHit(hit: BreakpointHitEvent): void;
  upsertHit(hit: BreakpointHitEvent): void;
  removeHit(hitId: string): void;
  selectHit(hitId: string | undefined): void;
  clear(): void;
}

function sortHits(hits: BreakpointHitEvent[]): BreakpointHitEvent[] {
  return hits.sort((a, b) => b.priority - a.priority || a.timestamp_ms - b.timestamp_ms);
}

export const useBreakpointStore = create<BreakpointState>()((set) => ({
  pending: [],
  selectedHitId: undefined,
  addHit: (hit) =>
    set((state) => ({
      pending: sortHits([...state.pending, hit]),
      selectedHitId: state.selectedHitId ?? hit.hit_id,
    })),
  upsertHit: (hit) =>
    set((state) => {
      const index = state.pending.findIndex((known) => known.hit_id === hit.hit_id);
      if (index < 0) return { pending: sortHits([...state.pending, hit]), selectedHitId: state.selectedHitId ?? hit.hit_id };
      const pending = state.pending.slice();
      pending[index] = hit;
      return { pending };
    }),
  removeHit: (hitId) =>
    set((state) => {
      const pending = state.pending.filter((hit) => hit.hit_id !== hitId);
      if (pending.length === state.pending.length) return state;
      const selectedHitId = state.selectedHitId === hitId ? pending[0]?.hit_id : state.selectedHitId;
      return { pending, selectedHitId };
    }),
  selectHit: (hitId) => set({ selectedHitId: hitId }),
  clear: () => set({ pending: [], selectedHitId: undefined }),
}));

/** The selected hit, else the first in the list (also when the selection is no longer pending). */
export function selectedHit(state: Pick<BreakpointState, "pending" | "selectedHitId">): BreakpointHitEvent | undefined {
  return state.pending.find((hit) => hit.hit_id === state.selectedHitId) ?? state.pending[0];
}
