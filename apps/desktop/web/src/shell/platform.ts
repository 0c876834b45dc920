// Where this page runs. Kestrow's interface server is the only shell that serves the page,
// so a page loaded over http(s) has the bridge; a file or test environment does not.

export type ShellPlatform = "macos" | "windows" | "linux" | "ios" | "android";

export const isDesktopShell: boolean =
  typeof window !== "undefined" &&
  typeof WebSocket !== "undefined" &&
  (window.location?.protocol === "http:" || window.location?.protocol === "https:");

export function platform(): ShellPlatform {
  const agent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  if (/iPhone|iPad|iPod/.test(agent)) return "ios";
  if (/Android/.test(agent)) return "android";
  if (/Mac OS X|Macintosh/.test(agent)) return "macos";
  if (/Windows/.test(agent)) return "windows";
  return "linux";
}

/** The operating-system word the page body carries as a class ("macos", "windows", "linux"). */
export function osType(): string {
  return platform();
}

export const isWindows = (): boolean => platform() === "windows";
export const isLinux = (): boolean => platform() === "linux";

export function appVersion(): string {
  return typeof __APP_VERSION__ === "string" ? __APP_VERSION__ : "0.0.0";
}

/** The label of a tab opened on an address that names no view: it is not the main window. */
export const UNKNOWN_ROUTE_LABEL = "unknown-route";

/**
 * A window's label: the name its opener gave it, else the label that belongs to its route
 * (so a window opened by hand on "#/settings" answers as "settings"). Only the labels Kestrow
 * grants exist: "/" belongs to the main window, an address without a view to none of them.
 */
export function labelForHash(hash: string): string {
  const path = hash.replace(/^#/, "").split("?")[0] ?? "";
  const parts = path.split("/").filter(Boolean);
  switch (parts[0]) {
    case "settings":
      return "settings";
    case "request":
      return parts[2] === "detach" ? "detached-request" : "send-request";
    case "breakpoints":
      return "breakpoints";
    case "tools":
      return parts[1] ? `tool-workbench-${decodeURIComponent(parts[1])}` : UNKNOWN_ROUTE_LABEL;
    case "bypass-rules":
    case "mobile-test":
      // A tab of their own answers as itself, not as a second main window.
      return parts[0];
    case undefined:
      return "main";
    default:
      return UNKNOWN_ROUTE_LABEL;
  }
}

let cachedLabel: string | undefined;

/**
 * Makes this tab the main window: its label is taken anew as the page loads again on the main view
 * (the label names the tab to Kestrow from the page's start).
 */
export function reopenAsMainWindow(): void {
  window.name = "main";
  cachedLabel = undefined;
  window.location.hash = "#/";
  window.location.reload();
}

export function currentLabel(): string {
  if (cachedLabel) return cachedLabel;
  if (typeof window === "undefined") return "main";
  cachedLabel = window.name || labelForHash(window.location.hash);
  // Keeps the label across reloads and lets openers find this window by name.
  if (!window.name) window.name = cachedLabel;
  return cachedLabel;
}
