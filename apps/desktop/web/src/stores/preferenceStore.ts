import { isDesktopShell, openKeyValueStore, type KeyValueStore } from "../shell";

/** The shell's preference file; the native side keeps it in the application data directory. */
export const PREFERENCE_STORE_FILE = "kestrow.dat";
export const SKIP_EXIT_CONFIRM_KEY = "behavior.skipExitConfirm";
/** The developer preference that shows the command test page. */
export const COMMAND_TEST_PAGE_KEY = "developer.commandTestPage";
export const ONBOARDING_MAIN_FLOW_KEY = "onboarding.mainFlowCompleted";

let handle: KeyValueStore | undefined;

/** This window's handle of the preference store, opened on first use; none outside the shell. */
export async function getPreferenceStore(): Promise<KeyValueStore | null> {
  if (!isDesktopShell) return null;
  handle ??= openKeyValueStore(PREFERENCE_STORE_FILE);
  return handle;
}
