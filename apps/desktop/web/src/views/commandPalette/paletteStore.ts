// Opens and closes the command palette; the toolbar's button and shortcut call openCommandPalette.
import { create } from "zustand";

export interface CommandPaletteStoreState {
  open: boolean;
  setOpen(open: boolean): void;
  openCommandPalette(): void;
}

export const useCommandPaletteStore = create<CommandPaletteStoreState>()((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
  openCommandPalette: () => set({ open: true }),
}));

export const openCommandPalette = () => useCommandPaletteStore.getState().openCommandPalette();
