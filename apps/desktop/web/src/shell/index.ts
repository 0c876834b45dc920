// The shell's script interface: the only module views use for windows, events, dialogs,
// clipboard, opener and the key-value store. It works over Kestrow's bridge and the
// browser's own APIs.
export { invoke, invokeBytes, createChannel, listen, once, emit, emitTo, getBridge, Channel, BridgeError } from "./bridgeInstance";
export type { ShellEvent } from "./bridgeInstance";
export { isDesktopShell, platform, osType, isWindows, isLinux, appVersion, currentLabel, reopenAsMainWindow } from "./platform";
export { getCurrentWindow as currentWindowFor, getWindowByLabel, createWindow } from "./windows";
export type { ShellWindow, WindowOptions } from "./windows";
export { ask, confirm, message, writeClipboardText, readClipboardText, openUrl, openFileDialog, canPickFilePaths } from "./dialogs";
export { openKeyValueStore } from "./keyValueStore";
export { convertFileSrc } from "./fileUrl";
export type { KeyValueStore } from "./keyValueStore";

import { currentLabel } from "./platform";
import { getCurrentWindow as windowFor, type ShellWindow } from "./windows";

export function getCurrentWindow(): ShellWindow {
  return windowFor(currentLabel());
}
export { checkForUpdate, relaunch, updateSource } from "./updater";
export type { AvailableUpdate, UpdateProgressEvent } from "./updater";
