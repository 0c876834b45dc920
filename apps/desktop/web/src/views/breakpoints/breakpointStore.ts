// The hits that wait for a decision live in the shared store (the main window's table and detail
// panel read them too); this view adds which hit its panel shows.
import type { BreakpointHitEvent } from "../../bindings";
import { useBreakpointStore, type BreakpointState } from "../../stores/breakpointStore";

export { useBreakpointStore, type BreakpointState };

/** The selected hit, else the first in the list (also when the selection is no longer pending). */
export function selectedHit(state: Pick<BreakpointState, "pending" | "selectedHitId">): BreakpointHitEvent | undefined {
  return state.pending.find((hit) => hit.hit_id === state.selectedHitId) ?? state.pending[0];
}
