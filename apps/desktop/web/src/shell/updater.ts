// The application updater. Kestrow on this platform is updated by its package, not by signed
// update feeds, so a check answers with a clear failure instead of pretending to be current.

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

export async function checkForUpdate(): Promise<AvailableUpdate | null> {
  throw new Error("this build of Kestrow is updated through its package, not in the application");
}

export async function relaunch(): Promise<void> {
  throw new Error("restart Kestrow to finish the update");
}
