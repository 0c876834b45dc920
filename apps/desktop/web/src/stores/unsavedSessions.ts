// Whether the window holds sessions that an exit would delete. The session store answers this
// once it exists; until then a window holds no sessions.
let probe: () => boolean = () => false;

export function hasUnsavedSessions(): boolean {
  return probe();
}

export function setUnsavedSessionsProbe(next: () => boolean): void {
  probe = next;
}
