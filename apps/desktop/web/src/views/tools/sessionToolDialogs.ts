// Which session tool dialog is open, for which recorded session, and the snippet language the next
// snippet dialog starts with (kept for the life of the window).
import { create } from "zustand";

export type SessionToolDialog = "snippet" | "qr";

interface SessionToolDialogState {
  activeDialog: SessionToolDialog | null;
  selectedRequestId: string | null;
  snippetLanguage: string;
  setSnippetLanguage(language: string): void;
  closeDialog(): void;
}

export const useSessionToolDialogs = create<SessionToolDialogState>()((set) => ({
  activeDialog: null,
  selectedRequestId: null,
  snippetLanguage: "curl",
  setSnippetLanguage: (snippetLanguage) => set({ snippetLanguage }),
  closeDialog: () => set({ activeDialog: null }),
}));

export function openCodeSnippetDialog(sessionId: string): void {
  useSessionToolDialogs.setState({ activeDialog: "snippet", selectedRequestId: sessionId });
}

export function openQrCodeDialog(sessionId: string): void {
  useSessionToolDialogs.setState({ activeDialog: "qr", selectedRequestId: sessionId });
}
