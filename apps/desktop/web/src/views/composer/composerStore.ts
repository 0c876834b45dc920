// Opens the request composer from anywhere in the main window: the session actions, the palette
// and the import dialog call openComposer with the request to start from.
import { create } from "zustand";
import type { RequestInitialData } from "./requestModel";

export interface ComposerStoreState {
  open: boolean;
  initialData: RequestInitialData | undefined;
  /** Changes with every openComposer call, so the same data opened twice is applied twice. */
  initialSerial: number;
  openComposer(initialData?: RequestInitialData): void;
  closeComposer(): void;
}

export const useComposerStore = create<ComposerStoreState>()((set) => ({
  open: false,
  initialData: undefined,
  initialSerial: 0,
  openComposer: (initialData) => set((state) => ({ open: true, initialData, initialSerial: state.initialSerial + 1 })),
  closeComposer: () => set({ open: false }),
}));

export const openComposer = (initialData?: RequestInitialData) => useComposerStore.getState().openComposer(initialData);
