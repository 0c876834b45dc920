// The application updater. Kestrow on this platform is updated by its package, not by signed
// update feeds: there is no update source, and the update check says so instead of reporting a
// failure or pretending to be current.

export interface AvailableUpdate {
  version: string;
  date?: string;
  body?: string;
  downloadAndInstall(onEvent: (event: UpdateProgressEvent) => void): Promise<void>;
}

export type UpdateProgressEvent =
  | { event: "Started"; data: { contentLength?: number } }
  | { event: "Progress"; data: { chunkLength: number } }
  | { event: "Finished" };

/** The feed updates would be fetched from; none in this build. */
export function updateSource(): string | null {
  return null;
}

export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  return null;
}

export async function relaunch(): Promise<void> {
  throw new Error("restart Kestrow to finish the update");
}
