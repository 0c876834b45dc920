import { existsSync } from "node:fs";
import { connect } from "node:net";
import { after, afterEach, before, beforeEach } from "node:test";
import { chromium } from "playwright-core";
import { startFakeKestrow } from "../support/fakeKestrow.mjs";
import { startKestrow } from "../support/kestrowProgram.mjs";

export const CHROMIUM = process.env.CHROMIUM_PATH ?? ["/usr/bin/chromium", "/usr/bin/chromium-browser"].find(existsSync);
export const STEP_TIMEOUT_MS = 10000;

/**
 * The interface preferences a test's Kestrow starts with: the first-run guide counts as done, so
 * the main window opens for work. A test of the guide itself starts without them.
 */
export function seededPreferences({ onboarding = false } = {}) {
  return onboarding ? {} : { "onboarding.mainFlowCompleted": true };
}

export async function launchBrowser() {
  if (!CHROMIUM) throw new Error("chromium not found (set CHROMIUM_PATH)");
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // Root in a container has no user namespaces for the sandbox.
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage"],
    timeout: 30000,
  });
}

/** A page that records console errors and uncaught exceptions, and all console lines. */
export async function openPage(context, url) {
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  page.errors = [];
  page.lines = [];
  page.on("console", (message) => {
    page.lines.push(message.text());
    if (message.type() === "error") page.errors.push(message.text());
  });
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await page.goto(url);
  return page;
}

/** Polls `check` until it returns true, for at most `timeoutMs`. */
export async function eventually(check, timeoutMs = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await check()) return;
    if (Date.now() > deadline) throw new Error(`condition not met within ${timeoutMs} ms: ${check}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

/** Whether a TCP connection to host:port is accepted. */
export function portAccepts(port, host = "127.0.0.1") {
  return new Promise((resolve) => {
    const socket = connect(port, host);
    socket.once("connect", () => {
      socket.destroy();
      resolve(true);
    });
    socket.once("error", () => resolve(false));
  });
}

/**
 * Registers the hooks of a file whose tests each run a fresh server (made by `start`, ended by
 * `stop`) and a fresh browser context (`viewport` and any other `contextOptions`), both in the
 * returned object (the server under `name`) while a test runs.
 */
function withServerAndBrowser({ name, skip, start, stop, viewport, contextOptions }) {
  const current = { browser: undefined, [name]: undefined, context: undefined };
  before(async () => {
    if (!skip) current.browser = await launchBrowser();
  });
  after(async () => {
    await current.browser?.close();
  });
  beforeEach(async () => {
    if (skip) return;
    current[name] = await start();
    current.context = await current.browser.newContext({ viewport, ...contextOptions });
  });
  afterEach(async () => {
    await current.context?.close();
    if (current[name]) await stop(current[name]);
    current.context = undefined;
    current[name] = undefined;
  });
  return current;
}

/**
 * Registers the hooks of a file whose tests each run a fresh kestrow (started by `start`, default
 * startKestrow()) and a fresh browser context (`viewport` and any other `contextOptions`), both in the
 * returned object while a test runs.
 */
export function withKestrowAndBrowser({ skip = false, start, viewport = { width: 1280, height: 900 }, contextOptions = {} } = {}) {
  return withServerAndBrowser({
    name: "kestrow",
    skip,
    start: start ?? (() => startKestrow()),
    stop: (kestrow) => kestrow.stop(),
    viewport,
    contextOptions,
  });
}

/** The same with a fresh fake Kestrow (the page's server only) in `fake`. */
export function withFakeKestrowAndBrowser({ viewport = { width: 1280, height: 800 } } = {}) {
  return withServerAndBrowser({ name: "fake", skip: false, start: () => startFakeKestrow(), stop: (fake) => fake.close(), viewport, contextOptions: {} });
}
