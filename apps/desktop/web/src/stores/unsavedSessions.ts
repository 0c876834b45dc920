// Whether an exit would delete sessions: the ones held in memory first, then storage itself (an
// exit deletes every stored session that is not saved, noted or coloured, not only the loaded ones).
import { commands } from "../bindings/commands";
import { isSessionUnsaved, useSessionStore } from "./sessionStore";
import type { SessionListResponse, SessionSummary } from "../bindings/generated";

const PROBE_PAGE_SIZE = 200;

const storedUnsaved = (summary: SessionSummary) =>
  isSessionUnsaved({ saved: summary.is_important, notes: summary.note, colors: summary.colors });

/**
 * Resolves true when storage holds a session that an exit would delete. It reads the sessions without
 * the saved mark page by page and stops at the first one without a note or colour, so the usual
 * answer costs one page. A failed read counts as unsaved: asking is the safe side.
 */
export async function hasUnsavedSessions(): Promise<boolean> {
  if (useSessionStore.getState().sessions.some(isSessionUnsaved)) return true;
  for (let page = 1; ; page += 1) {
    const result = await commands.listSessions({
      domain: null,
      method: null,
      status_code: null,
      time_range: null,
      is_pinned: null,
      page,
      page_size: PROBE_PAGE_SIZE,
      is_important: false,
      sort_by: "created_at",
      sort_order: "desc",
    });
    if (result.status !== "ok") {
      console.error("Failed to count unsaved sessions:", result.error);
      return true;
    }
    const data = result.data as unknown as SessionListResponse;
    if (data.sessions.some(storedUnsaved)) return true;
    if (data.sessions.length < PROBE_PAGE_SIZE || page * PROBE_PAGE_SIZE >= data.total) return false;
  }
}
