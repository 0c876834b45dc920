import { useCallback, useMemo, useRef, useState } from "react";
import { commands } from "../../bindings";
import { ask } from "../../shell";
import { useProxyStore } from "../../stores/proxyStore";
import { useScopedToast } from "../../toast/Toaster";
import { requestApplicationPath } from "./ApplicationPathDialog";
import type { ConnectDoc } from "./connectDoc";
import { launchChromeWithProxy } from "./launchers";
import { runConnectApp, type ConnectAppDeps } from "./runConnectApp";

export interface ConnectDocState {
  open: boolean;
  doc: ConnectDoc | null;
}

export interface ConnectAppExecutor {
  execute(optionId: string): Promise<void>;
  launchingApp: string | null;
  docState: ConnectDocState;
  setDocState(state: ConnectDocState): void;
}

/** Runs connect presets one at a time, with its own documentation dialog state. */
export function useConnectAppExecutor(): ConnectAppExecutor {
  const toast = useScopedToast();
  const [launchingApp, setLaunchingApp] = useState<string | null>(null);
  const [docState, setDocState] = useState<ConnectDocState>({ open: false, doc: null });
  const running = useRef(false);

  const deps = useMemo<ConnectAppDeps>(
    () => ({
      proxy: () => {
        const state = useProxyStore.getState();
        return { running: state.isProxyRunning, port: state.proxyPort };
      },
      startProxy: () => useProxyStore.getState().startProxy(),
      launchChrome: (params) => commands.launchChrome(params),
      launchChromeWithProxy,
      launchAutomaticSetup: (params) => commands.launchAutomaticSetup(params),
      prepareExistingTerminalSetup: (params) => commands.prepareExistingTerminalSetup(params),
      launchElectronApp: (params) => commands.launchElectronApp(params),
      launchDocker: (params) => commands.launchDocker(params),
      showMobileConfig: (params) => commands.showMobileConfig(params),
      showManualConfig: (params) => commands.showManualConfig(params),
      ask: (message, title) => ask(message, { title }),
      chooseApplicationPath: requestApplicationPath,
      toast: { success: (text) => toast.success(text), error: (text) => toast.error(text), info: (text) => toast.info(text) },
    }),
    [toast],
  );

  const execute = useCallback(
    async (optionId: string) => {
      if (running.current) return;
      running.current = true;
      setLaunchingApp(optionId);
      try {
        const doc = await runConnectApp(optionId, deps);
        if (doc) setDocState({ open: true, doc });
      } finally {
        running.current = false;
        setLaunchingApp(null);
      }
    },
    [deps],
  );

  return { execute, launchingApp, docState, setDocState };
}
