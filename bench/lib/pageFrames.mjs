// Shared pieces of the page benchmarks: headless Chromium from the web package's playwright-core,
// and a requestAnimationFrame sampler that measures the page's frame times while a step runs.
import { createRequire } from "node:module";

const require = createRequire(new URL("../../apps/desktop/web/package.json", import.meta.url));
const { chromium } = require("playwright-core");

export function launchBenchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--enable-precise-memory-info"],
  });
}

/** Starts recording the time between animation frames in the page. */
export async function startFrameSampler(page) {
  await page.evaluate(() => {
    const frames = [];
    let last = performance.now();
    window.__stopFrames = false;
    const tick = (now) => {
      frames.push(now - last);
      last = now;
      if (!window.__stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    window.__frames = frames;
  });
}

/** Stops the sampler: frame count, p50, p95 and max in milliseconds, and the JS heap in MB. */
export function stopFrameSampler(page) {
  return page.evaluate(() => {
    window.__stopFrames = true;
    const frames = window.__frames.slice(1).sort((a, b) => a - b);
    const at = (q) => frames[Math.min(frames.length - 1, Math.floor(q * frames.length))];
    return {
      frames: frames.length,
      p50: at(0.5),
      p95: at(0.95),
      max: frames[frames.length - 1],
      heapMB: performance.memory ? performance.memory.usedJSHeapSize / 1048576 : NaN,
    };
  });
}

export const formatFrames = (stats) =>
  `p50 ${stats.p50.toFixed(1)} ms, p95 ${stats.p95.toFixed(1)} ms, max ${stats.max.toFixed(1)} ms over ${stats.frames} frames`;
