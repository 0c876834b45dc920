// The session an opener asks the breakpoint window to show: a JSON text of {sessionId}, an object
// of that shape, or the session id as plain text.
export function parseInitialSession(payload: unknown): string | undefined {
  let value: unknown = payload;
  if (typeof payload === "string") {
    try {
      value = JSON.parse(payload);
    } catch {
      // Not JSON: the text is the session id itself.
      value = payload;
    }
  }
  const id = typeof value === "string" ? value : (value as { sessionId?: unknown } | null)?.sessionId;
  return typeof id === "string" && id.trim() ? id.trim() : undefined;
}
