// The flash signals that make sidebar entries, sidebar pills and rules light up on live traffic.
export const MAX_SIDEBAR_ENTRY_FLASH_EVENTS = 200;

export type SidebarEntryKind = "domain" | "process" | "device";

export interface SidebarEntryFlash {
  seq: number;
  kind: SidebarEntryKind;
  value: string;
  ts: number;
}

export interface FlashState {
  flashSeq: number;
  sidebarFlashTokens: Record<string, number>;
  rulesFlashTokens: Record<string, number>;
  sidebarEntryFlashSeq: number;
  sidebarEntryFlashQueue: SidebarEntryFlash[];
}

export type FlashRequest =
  | { kind: "entry"; entry: { kind: SidebarEntryKind; value: string | null | undefined } }
  | { kind: "filters"; keys: readonly string[] | null | undefined }
  | { kind: "rules"; ruleIds: readonly string[] | null | undefined };

export const initialFlashState = (): FlashState => ({
  flashSeq: 0,
  sidebarFlashTokens: {},
  rulesFlashTokens: {},
  sidebarEntryFlashSeq: 0,
  sidebarEntryFlashQueue: [],
});

/** The flash fields after the requests, in order; only the fields that changed. */
export function applyFlashes(state: FlashState, requests: readonly FlashRequest[], now = Date.now()): Partial<FlashState> {
  let flashSeq = state.flashSeq;
  let entrySeq = state.sidebarEntryFlashSeq;
  let sidebarTokens: Record<string, number> | undefined;
  let ruleTokens: Record<string, number> | undefined;
  let queue: SidebarEntryFlash[] | undefined;
  for (const request of requests) {
    if (request.kind === "entry") {
      const value = (request.entry.value ?? "").trim();
      if (!value) continue;
      entrySeq += 1;
      queue ??= [...state.sidebarEntryFlashQueue];
      queue.push({ seq: entrySeq, kind: request.entry.kind, value, ts: now });
    } else if (request.kind === "filters") {
      for (const key of new Set(request.keys ?? [])) {
        flashSeq += 1;
        sidebarTokens ??= { ...state.sidebarFlashTokens };
        sidebarTokens[key] = flashSeq;
      }
    } else {
      const ids = new Set((request.ruleIds ?? []).map((id) => id.trim()).filter(Boolean));
      for (const id of ids) {
        flashSeq += 1;
        ruleTokens ??= { ...state.rulesFlashTokens };
        ruleTokens[id] = flashSeq;
      }
    }
  }
  const changed: Partial<FlashState> = {};
  if (flashSeq !== state.flashSeq) changed.flashSeq = flashSeq;
  if (sidebarTokens) changed.sidebarFlashTokens = sidebarTokens;
  if (ruleTokens) changed.rulesFlashTokens = ruleTokens;
  if (queue) {
    changed.sidebarEntryFlashSeq = entrySeq;
    changed.sidebarEntryFlashQueue = queue.length > MAX_SIDEBAR_ENTRY_FLASH_EVENTS ? queue.slice(-MAX_SIDEBAR_ENTRY_FLASH_EVENTS) : queue;
  }
  return changed;
}
