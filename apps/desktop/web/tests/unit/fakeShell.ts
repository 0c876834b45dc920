// A stand-in for the shell module in component tests: native commands answer from `native.answers`
// (a thrown text is the native error), every call is recorded, and there are no events.
export const native = {
  answers: new Map<string, (args: Record<string, unknown>) => unknown>(),
  calls: [] as { cmd: string; args: Record<string, unknown> }[],
  reset() {
    this.answers.clear();
    this.calls.length = 0;
  },
};

export const isDesktopShell = true;
export const currentLabel = () => "main";
export async function invoke(cmd: string, args: Record<string, unknown> = {}) {
  native.calls.push({ cmd, args });
  const answer = native.answers.get(cmd);
  if (!answer) throw `unexpected command ${cmd}`;
  return answer(args);
}
/** A byte-string command: the answer (a list of byte values, as the JSON route gives) as bytes. */
export async function invokeBytes(cmd: string, args: Record<string, unknown> = {}) {
  return Uint8Array.from((await invoke(cmd, args)) as number[]);
}
export const emit = async () => {};
export const listen = () => () => {};
