import { writeClipboardText } from "../../shell";

/** Writes a text to the clipboard; fails with "Clipboard is not available" when no way works. */
export async function copyText(text: string): Promise<void> {
  try {
    await writeClipboardText(text);
  } catch (error) {
    throw new Error("Clipboard is not available", { cause: error });
  }
}
