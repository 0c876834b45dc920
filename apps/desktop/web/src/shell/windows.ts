// Windows of the interface are browser windows addressed by label (the window's name).
// A browser cannot minimise, maximise or pin its own window; those operations keep the
// state the page asked for and are otherwise quiet, so views need not know the shell.

export interface WindowOptions {
  /** The hash route the window shows, without "#" (for example "settings"). */
  hash: string;
  title?: string;
  width?: number;
  height?: number;
}

export interface ShellWindow {
  readonly label: string;
  show(): Promise<void>;
  setFocus(): Promise<void>;
  minimize(): Promise<void>;
  toggleMaximize(): Promise<void>;
  isMaximized(): Promise<boolean>;
  close(): Promise<void>;
  isAlwaysOnTop(): Promise<boolean>;
  setAlwaysOnTop(onTop: boolean): Promise<void>;
  setBackgroundColor(color: string): Promise<void>;
  /** Calls back after every resize of this window; returns the unlisten function. */
  onResized(handler: () => void): () => void;
}

class BrowserWindowHandle implements ShellWindow {
  private alwaysOnTop = false;
  constructor(
    readonly label: string,
    private readonly target: Window,
  ) {}

  async show(): Promise<void> {
    this.target.focus();
  }
  async setFocus(): Promise<void> {
    this.target.focus();
  }
  async minimize(): Promise<void> {}
  async toggleMaximize(): Promise<void> {}
  async isMaximized(): Promise<boolean> {
    const screen = this.target.screen;
    return (
      !!screen &&
      this.target.outerWidth >= screen.availWidth &&
      this.target.outerHeight >= screen.availHeight
    );
  }
  async close(): Promise<void> {
    this.target.close();
  }
  async isAlwaysOnTop(): Promise<boolean> {
    return this.alwaysOnTop;
  }
  async setAlwaysOnTop(onTop: boolean): Promise<void> {
    this.alwaysOnTop = onTop;
  }
  async setBackgroundColor(color: string): Promise<void> {
    this.target.document.documentElement.style.backgroundColor = color;
  }
  onResized(handler: () => void): () => void {
    this.target.addEventListener("resize", handler);
    return () => this.target.removeEventListener("resize", handler);
  }
}

const opened = new Map<string, BrowserWindowHandle & { readonly raw: Window }>();
let current: ShellWindow | undefined;

export function getCurrentWindow(label: string): ShellWindow {
  current ??= new BrowserWindowHandle(label, window);
  return current;
}

function windowUrl(hash: string): string {
  // The current address with only the hash replaced; the access cookie covers the new window.
  const url = new URL(window.location.href);
  url.hash = hash.startsWith("/") ? hash : `/${hash}`;
  return url.toString();
}

/** A window this page opened earlier that is still open, or undefined. */
export function getWindowByLabel(label: string): ShellWindow | undefined {
  const known = opened.get(label);
  if (known && !known.raw.closed) return known;
  opened.delete(label);
  return undefined;
}

/**
 * Opens a window with the given label. A window of that label that this page does not know
 * (opened before a reload) is reused as it is rather than navigated again.
 */
export async function createWindow(label: string, options: WindowOptions): Promise<ShellWindow> {
  const features = [
    "popup",
    options.width ? `width=${options.width}` : "",
    options.height ? `height=${options.height}` : "",
  ]
    .filter(Boolean)
    .join(",");
  const raw = window.open("", label, features);
  if (!raw) throw new Error(`The browser did not open the window ${label}`);
  let fresh = true;
  try {
    fresh = raw.location.href === "about:blank";
  } catch {
    // Not readable: treat as new and navigate it.
  }
  if (fresh) raw.location.replace(windowUrl(options.hash));
  const handle = Object.assign(new BrowserWindowHandle(label, raw), { raw });
  opened.set(label, handle);
  return handle;
}
