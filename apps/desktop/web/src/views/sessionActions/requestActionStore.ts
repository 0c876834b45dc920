// Which session-action dialog is open, and for which session (the tool dialogs of a session, QR
// code and code snippet, keep their own store beside the tools).
import { create } from "zustand";

export type RequestActionDialog = "retry-custom" | "note";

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
  openRetryCustom(payload: RetryCustomPayload): void;
  openNote(id: string): void;
  closeDialog(): void;
}

export const useRequestActionStore = create<RequestActionState>()((set) => ({
  activeDialog: undefined,
  selectedRequestId: undefined,
  retryCustomPayload: undefined,
  openRetryCustom: (payload) => set({ activeDialog: "retry-custom", selectedRequestId: payload.requestId, retryCustomPayload: payload }),
  openNote: (id) => set({ activeDialog: "note", selectedRequestId: id, retryCustomPayload: undefined }),
  closeDialog: () => set({ activeDialog: undefined, selectedRequestId: undefined, retryCustomPayload: undefined }),
}));
