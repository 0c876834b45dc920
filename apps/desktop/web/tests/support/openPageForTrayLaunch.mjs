// Plays the desktop's browser after a tray launch ("系统命令行") found no page open: opens the
// interface at the address the tray handed to xdg-open, in headless Chromium, and waits until the
// launched program has written the file given third (the stand-in terminal writes its proxy
// variables there). The page's screenshot goes to the file given second. Exits 0 when the file came
// and the page showed no console error; otherwise prints what did not happen and exits 1.
import { existsSync, readFileSync } from "node:fs";
import { eventually, openPage } from "../browser/support.mjs";
import { playDesktopBrowser } from "./desktopBrowser.mjs";

const [url, screenshot, launched] = process.argv.slice(2);
await playDesktopBrowser(async (context) => {
  const page = await openPage(context, url);
  await page.getByTestId("view-home").waitFor({ timeout: 30000 });
  await eventually(() => existsSync(launched) && readFileSync(launched, "utf8").includes("all_proxy="), 30000);
  if (screenshot) await page.screenshot({ path: screenshot });
  console.log(`launched: ${readFileSync(launched, "utf8").trim().split("\n").join(" ")}`);
  if (page.errors.length) throw new Error(`console errors:\n${page.errors.join("\n")}`);
});
