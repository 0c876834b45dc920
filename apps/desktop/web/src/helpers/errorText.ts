/** The message of a thrown Error or text, or the fallback when it has none. */
export const errorText = (error: unknown, fallback: string): string =>
  (error instanceof Error ? error.message : typeof error === "string" ? error : "") || fallback;
