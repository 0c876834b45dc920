// Plays the desktop's browser after the tray's "退出" found no page open: opens the interface at the
// address the tray handed to xdg-open, in headless Chromium. The page must ask "确认退出" (its
// screenshot goes to the file given second); confirming must end Kestrow, after which the page says
// that Kestrow has exited. With "settings" as the third argument, the settings window that the tray
// asked for meanwhile must have opened too. Exits 0 when all of that happened; otherwise prints
// what did not and exits 1.
import { eventually, openPage } from "../browser/support.mjs";
import { playDesktopBrowser } from "./desktopBrowser.mjs";

const [url, screenshot, expectSettings] = process.argv.slice(2);
await playDesktopBrowser(async (context) => {
  const page = await openPage(context, url);
  const question = page.getByRole("alertdialog");
  await question.getByText("您的记录请求/响应数据将会丢失。").waitFor({ timeout: 30000 });
  if (screenshot) await page.screenshot({ path: screenshot });
  console.log("asked: 确认退出");
  if (expectSettings === "settings") {
    await eventually(() => context.pages().some((opened) => opened.url().includes("#/settings")), 30000);
    console.log("opened: settings");
  }
  // Until the exit the page works without errors; after it, its calls fail as they must.
  if (page.errors.length) throw new Error(`console errors:\n${page.errors.join("\n")}`);
  await question.getByRole("button", { name: "确认退出" }).click();
  const exited = page.getByTestId("app-exited");
  await exited.waitFor({ timeout: 60000 });
  const text = await exited.innerText();
  if (!text.includes("Kestrow 已退出")) throw new Error(`the page says: ${text}`);
  if ((await page.getByRole("alertdialog").count()) !== 0) throw new Error("the dialog is still open");
  console.log("exited: Kestrow 已退出");
});
