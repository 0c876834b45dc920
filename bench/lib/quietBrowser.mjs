// Headless Chromium driven over its DevTools pipe with only the calls a page benchmark makes.
//
// A Playwright page keeps the DevTools network domain on, and Chromium then copies every WebSocket
// frame the page receives into a DevTools message (in the renderer, the browser process and the
// driver). For a page that lives on a stream of events that copy costs about as much as the page
// itself, and no user's window pays it. This driver never turns a domain on: it navigates, runs
// scripts in the page and types, nothing else.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export async function launchQuietBrowser() {
  const profile = mkdtempSync(join(tmpdir(), "kestrow-bench-chromium-"));
  const child = spawn(
    process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    [
      "--headless=new",
      "--remote-debugging-pipe",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-dev-shm-usage",
      "--enable-precise-memory-info",
      "--no-first-run",
      "--no-default-browser-check",
      // No background work of the browser's own while the page is measured.
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-default-apps",
      "--disable-extensions",
      "--disable-sync",
      "--disable-breakpad",
      "--metrics-recording-only",
      "--no-service-autorun",
      "--password-store=basic",
      "--disable-features=Translate,OptimizationHints,MediaRouter,InterestFeedContentSuggestions",
      `--user-data-dir=${profile}`,
      "--no-startup-window",
    ],
    { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] },
  );
  const toBrowser = child.stdio[3];
  const fromBrowser = child.stdio[4];
  let nextId = 1;
  const waiting = new Map();
  const eventListeners = new Set();
  let pending = Buffer.alloc(0);
  fromBrowser.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    for (let end = pending.indexOf(0); end >= 0; end = pending.indexOf(0)) {
      const message = JSON.parse(pending.subarray(0, end).toString("utf8"));
      pending = pending.subarray(end + 1);
      if (message.id === undefined) for (const listener of eventListeners) listener(message);
      const call = message.id !== undefined ? waiting.get(message.id) : undefined;
      if (!call) continue;
      waiting.delete(message.id);
      if (message.error) call.reject(new Error(`${call.method}: ${message.error.message}`));
      else call.resolve(message.result);
    }
  });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  exited.then(() => {
    for (const call of waiting.values()) call.reject(new Error("the browser has exited"));
    waiting.clear();
  });

  function send(method, params = {}, sessionId) {
    const id = nextId++;
    toBrowser.write(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }) + "\0");
    return new Promise((resolve, reject) => waiting.set(id, { resolve, reject, method }));
  }

  async function newPage({ width, height }) {
    const { targetId } = await send("Target.createTarget", { url: "about:blank" });
    const { sessionId } = await send("Target.attachToTarget", { targetId, flatten: true });
    const call = (method, params) => send(method, params, sessionId);
    await call("Emulation.setDeviceMetricsOverride", { width, height, deviceScaleFactor: 1, mobile: false });

    async function run(expression) {
      const { result, exceptionDetails } = await call("Runtime.evaluate", { expression, awaitPromise: true, returnByValue: true });
      if (exceptionDetails) throw new Error(exceptionDetails.exception?.description ?? exceptionDetails.text);
      return result.value;
    }
    /** Runs `fn(arg)` in the page and returns its (awaited) value. */
    const evaluate = (fn, arg) => run(`(${fn})(${JSON.stringify(arg ?? null)})`);
    /** Waits, checking once per frame, until `fn(arg)` is true in the page: true, or false after `timeout` ms. */
    const waitFor = (fn, arg, timeout) =>
      run(`new Promise((resolve) => {
        const check = (${fn});
        const arg = ${JSON.stringify(arg ?? null)};
        const until = performance.now() + ${timeout};
        const tick = () => {
          if (check(arg)) resolve(true);
          else if (performance.now() > until) resolve(false);
          else requestAnimationFrame(tick);
        };
        tick();
      })`);
    return {
      evaluate,
      waitFor,
      async goto(url) {
        await call("Page.navigate", { url });
        // Until the new document has loaded (it may rewrite its address); the blank one may still
        // answer, or be gone mid-call.
        for (const until = Date.now() + 20000; Date.now() < until; await new Promise((r) => setTimeout(r, 100))) {
          const loaded = await evaluate(() => location.protocol !== "about:" && document.readyState === "complete").catch(() => false);
          if (loaded) return;
        }
        throw new Error(`${url} did not load`);
      },
      /** Focuses the element with this test id, selects its text and types `text` over it. */
      async type(testId, text) {
        await evaluate((id) => {
          const input = document.querySelector(`[data-testid="${id}"]`);
          input.focus();
          input.select();
        }, testId);
        await call("Input.insertText", { text });
      },
      close: () => send("Target.closeTarget", { targetId }),
      /** A DevTools call on this page's session (for a profiler or a trace). */
      devtools: call,
    };
  }

  return {
    newPage,
    /** A DevTools call on the browser itself, and its events (for a trace). */
    devtools: (method, params) => send(method, params),
    onDevtoolsEvent: (listener) => eventListeners.add(listener),
    async close() {
      await send("Browser.close").catch(() => {});
      await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
      child.kill("SIGKILL");
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
