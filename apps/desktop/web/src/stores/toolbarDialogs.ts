// The dialogs the main window's toolbar opens (by its buttons, its shortcuts and the tray's
// actions). Each dialog's view reads its own flag here and closes itself through it, so a view
// only has to listen.
import { create } from "zustand";

export interface SendRequestInitialData {
  method?: string;
  url?: string;
  headers?: Record<string, string> | { key: string; value: string }[];
  body?: string;
}

export interface ToolbarDialogsState {
  paletteOpen: boolean;
  sendRequestOpen: boolean;
  sendRequestInitialData: SendRequestInitialData | undefined;
  importOpen: boolean;
  importInitialText: string;
  rootCaOpen: boolean;
  downstreamOpen: boolean;

  setPaletteOpen(open: boolean): void;
  openPalette(): void;
  /** Opens the request composer, prefilled when data is given. */
  openSendRequest(data?: SendRequestInitialData): void;
  /** Closing the composer forgets what it was prefilled with. */
  closeSendRequest(): void;
  /** Opens the import dialog; without text it keeps the text it already holds. */
  openImport(text?: string): void;
  /** Closing the import dialog empties its text. */
  closeImport(): void;
  setRootCaOpen(open: boolean): void;
  setDownstreamOpen(open: boolean): void;
}

export const useToolbarDialogs = create<ToolbarDialogsState>()((set) => ({
  paletteOpen: false,
  sendRequestOpen: false,
  sendRequestInitialData: undefined,
  importOpen: false,
  importInitialText: "",
  rootCaOpen: false,
  downstreamOpen: false,

  setPaletteOpen: (paletteOpen) => set({ paletteOpen }),
  openPalette: () => set({ paletteOpen: true }),
  openSendRequest: (data) => set({ sendRequestOpen: true, sendRequestInitialData: data }),
  closeSendRequest: () => set({ sendRequestOpen: false, sendRequestInitialData: undefined }),
  openImport: (text) => set((state) => ({ importOpen: true, importInitialText: text ?? state.importInitialText })),
  closeImport: () => set({ importOpen: false, importInitialText: "" }),
  setRootCaOpen: (rootCaOpen) => set({ rootCaOpen }),
  setDownstreamOpen: (downstreamOpen) => set({ downstreamOpen }),
}));
