import { useSessionStore, type SessionItem } from "../../stores/sessionStore";

/**
 * The sessions the table shows, in store order. The filter bar applies the store's filter state
 * here; until it exists every held session is shown.
 */
export function useVisibleSessions(): SessionItem[] {
  return useSessionStore((s) => s.sessions);
}
