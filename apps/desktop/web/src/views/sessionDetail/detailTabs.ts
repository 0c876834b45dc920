// The detail panel's tabs and the remembered choice of each side, kept in local storage.
import { create } from "zustand";
import { createJSONStorage, persist } from "zustand/middleware";

export const REQUEST_TABS = [
  { key: "headers", label: "Headers" },
  { key: "body", label: "Body" },
  { key: "query", label: "Query" },
  { key: "cookies", label: "Cookies" },
  { key: "raw", label: "Raw" },
] as const;

export const RESPONSE_TABS = [
  { key: "headers", label: "Headers" },
  { key: "body", label: "Body" },
  { key: "cookies", label: "Set-Cookies" },
  { key: "raw", label: "Raw" },
  { key: "tls", label: "TLS" },
  { key: "timing", label: "Timing" },
] as const;

export type RequestTab = (typeof REQUEST_TABS)[number]["key"];
export type ResponseTab = (typeof RESPONSE_TABS)[number]["key"];

interface DetailTabsState {
  request: RequestTab;
  response: ResponseTab;
  setRequestTab(tab: RequestTab): void;
  setResponseTab(tab: ResponseTab): void;
}

const isTab = (tabs: readonly { key: string }[], value: unknown) => tabs.some((tab) => tab.key === value);

export const useDetailTabs = create<DetailTabsState>()(
  persist(
    (set) => ({
      request: "headers",
      response: "headers",
      setRequestTab: (tab) => set({ request: tab }),
      setResponseTab: (tab) => set({ response: tab }),
    }),
    {
      name: "kestrow:detail-tabs",
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ request: state.request, response: state.response }),
      merge: (stored, current) => {
        const given = (stored ?? {}) as Partial<DetailTabsState>;
        return {
          ...current,
          request: isTab(REQUEST_TABS, given.request) ? given.request! : current.request,
          response: isTab(RESPONSE_TABS, given.response) ? given.response! : current.response,
        };
      },
    },
  ),
);
