// Local files the page shows (site icons, application icons) come through Kestrow's interface
// server, which serves only files of its own icon caches.
export const LOCAL_FILE_PATH = "/asset";

/** The address under which the page may load a local file, or "" for a blank path. */
export function convertFileSrc(path: string | null | undefined): string {
  const trimmed = (path ?? "").trim();
  return trimmed ? `${LOCAL_FILE_PATH}?path=${encodeURIComponent(trimmed)}` : "";
}
