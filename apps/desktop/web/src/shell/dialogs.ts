// Dialogs, clipboard and the opener over the browser's own facilities.

export async function ask(message: string, options: { title?: string } = {}): Promise<boolean> {
  return window.confirm(options.title ? `${options.title}\n\n${message}` : message);
}

export async function confirm(message: string, options: { title?: string } = {}): Promise<boolean> {
  return ask(message, options);
}

export async function message(text: string, options: { title?: string } = {}): Promise<void> {
  window.alert(options.title ? `${options.title}\n\n${text}` : text);
}

export async function writeClipboardText(text: string): Promise<void> {
  if (navigator.clipboard?.writeText) {
    await navigator.clipboard.writeText(text);
    return;
  }
  // Without the asynchronous clipboard (no secure context) the selection copy still works.
  const area = document.createElement("textarea");
  area.value = text;
  area.style.position = "fixed";
  area.style.opacity = "0";
  document.body.appendChild(area);
  area.select();
  const copied = document.execCommand("copy");
  area.remove();
  if (!copied) throw new Error("The clipboard refused the text");
}

export async function readClipboardText(): Promise<string> {
  if (!navigator.clipboard?.readText) throw new Error("The clipboard cannot be read here");
  return navigator.clipboard.readText();
}

/** Opens an address outside the interface (a new browser tab), never in this window. */
export async function openUrl(url: string): Promise<void> {
  const parsed = new URL(url, window.location.href);
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:" && parsed.protocol !== "mailto:") {
    throw new Error(`Refusing to open ${parsed.protocol} addresses`);
  }
  window.open(parsed.toString(), "_blank", "noopener,noreferrer");
}

/**
 * Whether the open-file dialog can hand back a path. A page learns only a chosen file's name,
 * never its path on disk, and Kestrow offers no native dialog over its bridge: paths are typed.
 */
export const canPickFilePaths = false;

/** The open-file dialog; fails while `canPickFilePaths` is false. */
export async function openFileDialog(_options: { directory?: boolean } = {}): Promise<string | null> {
  throw new Error("The browser shell has no open-file dialog that returns a path");
}
