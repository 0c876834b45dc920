import { createWindow, emitTo, getCurrentWindow, getWindowByLabel, listen, type ShellEvent, type ShellWindow, type WindowOptions } from "../shell";

export interface CreatedWindow {
  window: ShellWindow | undefined;
  wasExisting: boolean;
}

async function openOrFocus(label: string, options: WindowOptions, failureText: string): Promise<CreatedWindow> {
  const existing = getWindowByLabel(label);
  if (existing) {
    await existing.show();
    await existing.setFocus();
    return { window: existing, wasExisting: true };
  }
  try {
    const created = await createWindow(label, options);
    console.log("Webview created");
    await created.show();
    await created.setFocus();
    return { window: created, wasExisting: false };
  } catch (error) {
    console.error(failureText, error);
    return { window: undefined, wasExisting: false };
  }
}

export async function createSettingWindow(): Promise<ShellWindow | undefined> {
  const { window, wasExisting } = await openOrFocus(
    "settings",
    { hash: "settings", title: "General", width: 750, height: 650 },
    "打开设置窗口失败:",
  );
  return wasExisting ? undefined : window;
}

export function createRequestWindow(): Promise<CreatedWindow> {
  return openOrFocus("send-request", { hash: "request", title: "Request Tool", width: 1040, height: 760 }, "打开请求窗口失败:");
}

export function createBreakpointWindow(): Promise<CreatedWindow> {
  return openOrFocus("breakpoints", { hash: "breakpoints", title: "Breakpoints", width: 750, height: 520 }, "打开断点窗口失败:");
}

export function createToolWorkbenchWindow(toolId: string): Promise<CreatedWindow> {
  return openOrFocus(
    `tool-workbench-${toolId}`,
    { hash: `tools/${encodeURIComponent(toolId)}`, title: "Tool Workbench", width: 1120, height: 780 },
    "打开工具工作台失败:",
  );
}

export interface OpenWindowWithInitOptions {
  createWindow(): Promise<CreatedWindow>;
  readyEvent: string;
  initialEvent: string;
  payload?: string;
  timeoutMs?: number;
  matchReady?(event: ShellEvent<unknown>, window: ShellWindow): boolean;
}

export interface OpenedWindow extends CreatedWindow {
  ready: boolean;
}

/** Opens a window and hands it `payload` with initialEvent once it said readyEvent (or after the time limit). */
export async function openWindowWithInit(options: OpenWindowWithInitOptions): Promise<OpenedWindow> {
  const timeoutMs = options.timeoutMs ?? 6000;
  let target: ShellWindow | undefined;
  let kept: ShellEvent<unknown> | undefined;
  let settle: ((ready: boolean) => void) | undefined;
  let settled = false;

  const accepts = (event: ShellEvent<unknown>, window: ShellWindow) => {
    if (options.matchReady) return options.matchReady(event, window);
    const label = (event.payload as { label?: unknown } | null)?.label;
    return label === undefined || label === null || label === window.label;
  };

  const readyOrTimeout = new Promise<boolean>((resolve) => {
    settle = (ready) => {
      if (settled) return;
      settled = true;
      resolve(ready);
    };
  });
  const unlisten = listen<unknown>(options.readyEvent, (event) => {
    if (!target) {
      kept = event;
      return;
    }
    if (accepts(event, target)) settle?.(true);
  });
  const timer = new Promise<boolean>((resolve) => setTimeout(() => resolve(false), timeoutMs));

  const send = (window: ShellWindow | undefined) => {
    if (window && options.payload !== undefined) emitTo(window.label, options.initialEvent, options.payload);
  };

  const created = await options.createWindow();
  target = created.window;
  if (!target) {
    unlisten();
    return { ...created, ready: false };
  }
  if (created.wasExisting) {
    unlisten();
    send(target);
    await target.show();
    await target.setFocus();
    return { ...created, ready: true };
  }
  if (kept && accepts(kept, target)) {
    unlisten();
    send(target);
    return { ...created, ready: true };
  }

  const ready = await Promise.race([readyOrTimeout, timer]);
  unlisten();
  if (!ready) console.warn(`${options.readyEvent} timeout, sending initial data anyway`);
  send(target);
  return { ...created, ready };
}

let currentWindow: ShellWindow | undefined;
const thisWindow = () => (currentWindow ??= getCurrentWindow());

export async function getIsAlwaysOnTop(): Promise<boolean> {
  return thisWindow().isAlwaysOnTop();
}

export async function toggleAlwaysOnTop(): Promise<void> {
  try {
    const window = thisWindow();
    await window.setAlwaysOnTop(!(await window.isAlwaysOnTop()));
  } catch (error) {
    console.error("切换置顶状态失败:", error);
  }
}
