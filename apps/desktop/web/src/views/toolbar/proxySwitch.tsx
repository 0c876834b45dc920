// The proxy switch (the toolbar's logo and the "toggle-proxy" action): starts a stopped proxy,
// resumes a paused one (offering to trust the root certificate first) and pauses a running one.
// It never stops the proxy, and starts none while Kestrow runs without its core (it says why).
import { toast } from "sonner";
import { create } from "zustand";
import { commands } from "../../bindings/commands";
import { useProxyStore } from "../../stores/proxyStore";
import { ConfirmDialog } from "../rules/components/ConfirmDialog";

interface TrustPromptState {
  resolve: ((accepted: boolean) => void) | undefined;
  ask(): Promise<boolean>;
  answer(accepted: boolean): void;
}

const useTrustPrompt = create<TrustPromptState>()((set, get) => ({
  resolve: undefined,
  ask: () =>
    new Promise<boolean>((resolve) => {
      get().resolve?.(false);
      set({ resolve });
    }),
  answer: (accepted) => {
    get().resolve?.(accepted);
    set({ resolve: undefined });
  },
}));

async function offerRootTrust() {
  const status = await commands.checkRootCaStatus(null).catch(() => undefined);
  if (status?.status !== "ok" || status.data.trusted) return;
  if (!(await useTrustPrompt.getState().ask())) return;
  const installed = await commands.installRootCa().catch(() => undefined);
  if (installed?.status !== "ok") toast.error((installed?.status === "error" && installed.error) || "安装根证书失败");
}

export async function toggleProxy(): Promise<void> {
  const store = useProxyStore.getState();
  if (store.coreFailure !== undefined) {
    toast.error(store.coreFailure);
    return;
  }
  if (!store.isProxyRunning) {
    await store.startProxy();
    return;
  }
  if (store.isProxyPaused) {
    await offerRootTrust();
    await useProxyStore.getState().resumeProxy();
    return;
  }
  await store.pauseProxy();
}

/** The confirmation the switch shows before resuming with an untrusted root certificate. */
export function TrustRootDialog() {
  const open = useTrustPrompt((s) => s.resolve !== undefined);
  const answer = useTrustPrompt((s) => s.answer);
  const request = open
    ? {
        title: "信任根证书",
        text: "检测到证书尚未受信任。信任 Kestrow CA 证书后即可解密 SSL 流量。",
        confirmLabel: "信任",
        onConfirm: () => answer(true),
      }
    : undefined;
  return <ConfirmDialog request={request} onClose={() => answer(false)} />;
}
