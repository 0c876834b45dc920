import type { SessionItem } from "../../stores/sessionStore";
import { updateSessionMarks } from "../sessionActions/sessionActions";

/**
 * Stores a new colour or note of a session: update_session with the other marks as they are,
 * then the store's copy and the sidebar pills. Resolves whether it was stored; failures are logged.
 */
export function saveSessionMark(session: SessionItem, change: { colors: string } | { note: string }, failureText: string): Promise<boolean> {
  return updateSessionMarks(session, change, failureText);
}
