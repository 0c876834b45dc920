// The desktop's browser as the tray's stand-in scripts play it: headless Chromium with one context
// the size of a main window. `body` gets that context; the script exits 0 when it resolves and 1,
// with what did not happen printed, when it throws.
import { launchBrowser } from "../browser/support.mjs";

export async function playDesktopBrowser(body) {
  const browser = await launchBrowser();
  let failure;
  try {
    await body(await browser.newContext({ viewport: { width: 1280, height: 800 } }));
  } catch (error) {
    failure = error;
  } finally {
    await browser.close();
  }
  if (failure) {
    console.log(`failed: ${failure instanceof Error ? failure.message : String(failure)}`);
    process.exit(1);
  }
}
