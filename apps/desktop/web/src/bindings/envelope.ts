import { invoke } from "../shell";

export type Result<T, E = string> = { status: "ok"; data: T } | { status: "error"; error: E };

/**
 * Calls a native command and wraps its answer: a native error (a plain text) becomes
 * {status "error"}; a failure of the bridge itself (an Error) propagates.
 */
export async function callCommand<T>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<Result<T>> {
  try {
    return { status: "ok", data: await invoke<T>(cmd, args) };
  } catch (error) {
    if (typeof error === "string") return { status: "error", error };
    throw error;
  }
}
