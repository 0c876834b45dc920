import { writeClipboardText } from "../../shell";
import type { ToastFunction } from "../../toast/Toaster";

/** Copies `text` and says so in a toast; a failure is a toast too, never thrown. */
export async function copyWithToast(toast: ToastFunction, text: string, copied: string, failed: string): Promise<void> {
  try {
    await writeClipboardText(text);
    toast.success(copied);
  } catch (error) {
    console.error(failed, error);
    toast.error(failed);
  }
}
