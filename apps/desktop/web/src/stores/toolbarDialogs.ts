// The dialogs the main window's toolbar itself draws (by its buttons, its shortcuts and the tray's
// actions). Each dialog's view reads its own flag here and closes itself through it.
import { create } from "zustand";

export interface ToolbarDialogsState {
  rootCaOpen: boolean;
  downstreamOpen: boolean;
  setRootCaOpen(open: boolean): void;
  setDownstreamOpen(open: boolean): void;
}

export const useToolbarDialogs = create<ToolbarDialogsState>()((set) => ({
  rootCaOpen: false,
  downstreamOpen: false,
  setRootCaOpen: (rootCaOpen) => set({ rootCaOpen }),
  setDownstreamOpen: (downstreamOpen) => set({ downstreamOpen }),
}));
