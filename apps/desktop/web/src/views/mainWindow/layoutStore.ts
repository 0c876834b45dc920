// Which panes the main window shows and where the detail panel sits, kept in local storage.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export type DetailPlacement = "bottom" | "right";

export const LAYOUT_STORAGE_KEY = "kestrow:layout";
export const LAYOUT_STORAGE_VERSION = 1;

export interface LayoutState {
  leftSidebarVisible: boolean;
  rightSidebarVisible: boolean;
  detailPlacement: DetailPlacement;
}

export interface LayoutActions {
  toggleLeftSidebarVisible(): void;
  toggleRightSidebarVisible(): void;
  toggleDetailPlacement(): void;
  setLeftSidebarVisible(visible: boolean): void;
  setRightSidebarVisible(visible: boolean): void;
  setDetailPlacement(placement: DetailPlacement): void;
}

export const defaultLayout = (): LayoutState => ({
  leftSidebarVisible: true,
  rightSidebarVisible: false,
  detailPlacement: "bottom",
});

export const useLayoutStore = create<LayoutState & LayoutActions>()(
  persist(
    (set, get) => ({
      ...defaultLayout(),
      toggleLeftSidebarVisible: () => set({ leftSidebarVisible: !get().leftSidebarVisible }),
      toggleRightSidebarVisible: () => set({ rightSidebarVisible: !get().rightSidebarVisible }),
      toggleDetailPlacement: () => set({ detailPlacement: get().detailPlacement === "right" ? "bottom" : "right" }),
      setLeftSidebarVisible: (visible) => set({ leftSidebarVisible: visible }),
      setRightSidebarVisible: (visible) => set({ rightSidebarVisible: visible }),
      setDetailPlacement: (placement) => set({ detailPlacement: placement }),
    }),
    {
      name: LAYOUT_STORAGE_KEY,
      version: LAYOUT_STORAGE_VERSION,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({
        leftSidebarVisible: state.leftSidebarVisible,
        rightSidebarVisible: state.rightSidebarVisible,
        detailPlacement: state.detailPlacement,
      }),
      // Stored data of another version is not migrated: the defaults stay and the log says why.
      migrate: (_stored, version) => {
        console.error(`Layout data of version ${version} is not read; the default layout applies`);
        return defaultLayout() as LayoutState & LayoutActions;
      },
      merge: (stored, current) => {
        const given = (stored ?? {}) as Partial<LayoutState>;
        const next = { ...current };
        if (typeof given.leftSidebarVisible === "boolean") next.leftSidebarVisible = given.leftSidebarVisible;
        if (typeof given.rightSidebarVisible === "boolean") next.rightSidebarVisible = given.rightSidebarVisible;
        if (given.detailPlacement === "bottom" || given.detailPlacement === "right") next.detailPlacement = given.detailPlacement;
        return next;
      },
    },
  ),
);
