import { commands } from "../../bindings/commands";
import { useSessionStore, type SessionItem } from "../../stores/sessionStore";

/**
 * Stores a new colour or note of a session: update_session with the other marks as they are,
 * then the store's copy and the sidebar pills. Resolves whether it was stored; failures are logged.
 */
export async function saveSessionMark(
  session: SessionItem,
  change: { colors: string } | { note: string },
  failureText: string,
): Promise<boolean> {
  const update = {
    is_pinned: session.pinned ?? null,
    is_important: session.saved ?? null,
    note: session.notes ?? null,
    colors: session.colors ?? null,
    ...change,
  };
  try {
    const result = await commands.updateSession(session.id, update);
    if (result.status !== "ok") {
      console.error(failureText, result.error);
      return false;
    }
  } catch (error) {
    console.error(failureText, error);
    return false;
  }
  const store = useSessionStore.getState();
  if ("colors" in change) {
    store.addSession({ id: session.id, colors: change.colors });
    store.flashSidebarFilters(["colors", "save"]);
  } else {
    store.addSession({ id: session.id, notes: change.note });
    store.flashSidebarFilters(["notes", "save"]);
  }
  return true;
}
