// Which session-action dialog is open, and for which session.
import { create } from "zustand";

export type RequestActionDialog = "qr" | "snippet" | "retry-custom" | "note";

export interface RetryCustomPayload {
  requestId: string;
  proxyUrl: string | null;
  defaultAttempts: number;
  defaultIntervalMs: number;
}

export interface RequestActionState {
  activeDialog: RequestActionDialog | undefined;
  selectedRequestId: string | undefined;
  retryCustomPayload: RetryCustomPayload | undefined;
  snippetLanguage: string;
  openQrCode(id: string): void;
  openCodeSnippet(id: string): void;
  openRetryCustom(payload: RetryCustomPayload): void;
  openNote(id: string): void;
  closeDialog(): void;
  setSnippetLanguage(language: string): void;
}

export const useRequestActionStore = create<RequestActionState>()((set) => ({
  activeDialog: undefined,
  selectedRequestId: undefined,
  retryCustomPayload: undefined,
  snippetLanguage: "curl",
  openQrCode: (id) => set({ activeDialog: "qr", selectedRequestId: id, retryCustomPayload: undefined }),
  openCodeSnippet: (id) => set({ activeDialog: "snippet", selectedRequestId: id, retryCustomPayload: undefined }),
  openRetryCustom: (payload) => set({ activeDialog: "retry-custom", selectedRequestId: payload.requestId, retryCustomPayload: payload }),
  openNote: (id) => set({ activeDialog: "note", selectedRequestId: id, retryCustomPayload: undefined }),
  closeDialog: () => set({ activeDialog: undefined, selectedRequestId: undefined, retryCustomPayload: undefined }),
  setSnippetLanguage: (language) => set({ snippetLanguage: language }),
}));
