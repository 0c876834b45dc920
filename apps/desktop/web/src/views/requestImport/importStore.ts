// Opens the import dialog from anywhere in the main window, optionally with text to import.
import { create } from "zustand";

export interface ImportStoreState {
  open: boolean;
  initialText: string;
  openImportRequest(text?: string): void;
  closeImportRequest(): void;
}

export const useImportStore = create<ImportStoreState>()((set) => ({
  open: false,
  initialText: "",
  openImportRequest: (text) => set({ open: true, initialText: text ?? "" }),
  closeImportRequest: () => set({ open: false }),
}));

export const openImportRequest = (text?: string) => useImportStore.getState().openImportRequest(text);
