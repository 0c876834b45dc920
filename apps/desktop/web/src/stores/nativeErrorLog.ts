// The console line of a command's native error. While Kestrow runs without its core every command
// that needs the core fails, and the page's lasting warning already says why: such a failure is
// logged as a warning, any other as an error. Only then does get_config answer an error.
import { commands } from "../bindings/commands";

export async function logNativeError(label: string, error: string): Promise<void> {
  const config = await commands.getConfig().catch(() => undefined);
  if (config?.status === "error") console.warn(label, error);
  else console.error(label, error);
}
