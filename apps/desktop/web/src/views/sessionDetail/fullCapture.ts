// Switching full body capture on (or back off) from the detail panel: the proxy configuration
// from the proxy store, else from Kestrow, saved with the flag set.
import { toast } from "sonner";
import { commands } from "../../bindings/commands";
import type { ProxyConfig } from "../../bindings/generated";
import { useProxyStore } from "../../stores/proxyStore";

export interface CaptureSwitchTexts {
  readFailed: string;
  writeFailed: string;
}

/** Saves the configuration with full capture set as given; true when it was stored. */
export async function setFullCapture(enabled: boolean, texts: CaptureSwitchTexts): Promise<boolean> {
  try {
    let config: ProxyConfig | undefined = useProxyStore.getState().proxyConfig;
    if (!config) {
      const read = await commands.getConfig();
      if (read.status !== "ok") {
        toast.error(read.error || texts.readFailed);
        return false;
      }
      config = read.data;
    }
    const next: ProxyConfig = { ...config, capture_full_body_enabled: enabled };
    const written = await commands.updateConfig(next);
    if (written.status !== "ok") {
      toast.error(written.error || texts.writeFailed);
      return false;
    }
    useProxyStore.setState({ proxyConfig: next, captureFullBodyEnabled: enabled });
    return true;
  } catch (error) {
    console.error(texts.writeFailed, error);
    toast.error(texts.writeFailed);
    return false;
  }
}

export const useFullCaptureOn = () => useProxyStore((s) => s.proxyConfig?.capture_full_body_enabled === true);
